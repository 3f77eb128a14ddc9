-- The software library "software_lib": program files that the workstations update themselves from.
-- Loaded into an empty database by scripts/services/mariadb.sh --softlib (tests and the demo); a
-- mill's existing library gets the release columns from software_lib_signature.sql.

SET NAMES utf8mb4;

-- The directory: one row per file name and target system. Names compare byte for byte (letter case
-- counts), so the unique key that the upload's ON DUPLICATE KEY UPDATE relies on holds one row per
-- exact name. fsize, fsha256 and fsig describe the stored content as the releasing administrator
-- signed it; NULL for an unsigned upload.
CREATE TABLE files (
    fid INT NOT NULL AUTO_INCREMENT,
    fname VARCHAR(255) CHARACTER SET utf8mb4 COLLATE utf8mb4_bin NOT NULL,
    target_os VARCHAR(32) CHARACTER SET utf8mb4 COLLATE utf8mb4_bin NOT NULL,
    fversion VARCHAR(64) NOT NULL DEFAULT '',
    fnote TEXT NULL,
    fsize BIGINT NULL,
    fsha256 CHAR(64) CHARACTER SET ascii COLLATE ascii_bin NULL,
    fsig VARBINARY(64) NULL,
    PRIMARY KEY (fid),
    UNIQUE KEY uk_files_name_os (fname, target_os)
) ENGINE = InnoDB DEFAULT CHARSET = utf8mb4 COLLATE = utf8mb4_unicode_ci;

-- The content: each file cut into parts of up to 1,048,576 bytes, numbered 0, 1, 2, ... without gaps.
CREATE TABLE file_data (
    fid INT NOT NULL,
    part_no INT NOT NULL,
    fdata LONGBLOB NOT NULL,
    PRIMARY KEY (fid, part_no)
) ENGINE = InnoDB DEFAULT CHARSET = utf8mb4 COLLATE = utf8mb4_unicode_ci;
