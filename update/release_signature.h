#pragma once

#include <QByteArray>
#include <QString>

#include <memory>

// Release signatures of the software library: every program file that is uploaded is signed with
// the releasing administrator's Ed25519 private key, and a workstation starts a downloaded file only
// when the signature verifies with the public key built into the program.
//
// What is signed is the manifest text below (UTF-8, lines ended by LF), so that the signature also
// fixes which file, for which system and which version the bytes are:
//
//   tubrika-software-lib-signature-v1
//   fname=<file name>
//   target_os=<target system tag>
//   fversion=<version text>
//   size=<size in bytes, decimal>
//   sha256=<SHA-256 of the file's bytes, 64 lower-case hex digits>
//
// Key files are OpenSSL's PEM forms (PKCS#8 private key, SubjectPublicKeyInfo public key), so that
// "openssl genpkey -algorithm ed25519" and "openssl pkey -pubout" make them too.

struct TReleaseManifest {
    QString fname;
    QString targetOs;
    QString version;
    qint64 size = 0;
    QByteArray sha256; // 32 raw bytes

    // The signed text.
    QByteArray message() const;
};

// The digest of a library row's fsha256 text: exactly 64 lower-case hex digits, as an upload writes
// it. Anything else gives an empty digest, which no signature verifies.
QByteArray releaseDigestFromHex(const QByteArray& hex);

// The private key of a release, loaded from its file for one upload and never kept anywhere else.
class TReleaseSigner {
public:
    ~TReleaseSigner();
    TReleaseSigner(TReleaseSigner&&) noexcept;
    TReleaseSigner& operator=(TReleaseSigner&&) noexcept;

    // nullptr with a message in error when the file is missing, unreadable or holds no Ed25519 key.
    static std::unique_ptr<TReleaseSigner> fromKeyFile(const QString& path, QString& error);

    // The 64-byte Ed25519 signature of manifest.message(); empty when the manifest cannot be
    // signed (a line break in a text field, a digest that is not 32 bytes).
    QByteArray sign(const TReleaseManifest& manifest) const;
    // The public key that belongs to it, as PEM.
    QByteArray publicKeyPem() const;

private:
    struct Key;
    explicit TReleaseSigner(std::unique_ptr<Key> key);
    std::unique_ptr<Key> m_key;
};

// A release public key read once from its PEM text, for checking any number of signatures with it.
class TReleaseVerifier {
public:
    ~TReleaseVerifier();
    TReleaseVerifier(TReleaseVerifier&&) noexcept;
    TReleaseVerifier& operator=(TReleaseVerifier&&) noexcept;

    // nullptr when the text holds no Ed25519 public key.
    static std::unique_ptr<TReleaseVerifier> fromPem(const QByteArray& publicKeyPem);

    // True when signature is the Ed25519 signature of manifest.message() under this key; false for a
    // manifest that cannot be signed.
    bool verify(const TReleaseManifest& manifest, const QByteArray& signature) const;

private:
    struct Key;
    explicit TReleaseVerifier(std::unique_ptr<Key> key);
    std::unique_ptr<Key> m_key;
};

// True when signature is the Ed25519 signature of manifest.message() under the public key (PEM);
// false for a manifest that cannot be signed. Reads the key with TReleaseVerifier::fromPem().
bool verifyReleaseSignature(const QByteArray& publicKeyPem, const TReleaseManifest& manifest,
                            const QByteArray& signature);

// Writes a new key pair: the private key with owner-only rights, the public key readable.
// Refuses to overwrite an existing private key file. Returns false with a message in error.
bool generateReleaseKeyPair(const QString& privateKeyPath, const QString& publicKeyPath, QString& error);

// The public key this program was built with (the build option TUBRIKA_RELEASE_PUBLIC_KEY).
QByteArray builtInReleasePublicKey();

// The environment variable that names the private key file for an upload from the main window.
inline constexpr char ReleaseKeyVariable[] = "TUBRIKA_RELEASE_KEY";
