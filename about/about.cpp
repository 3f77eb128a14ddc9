/*
 * Builds the modal window that shows the program's name, version, start parameters and history.
 * The constructor sets the form's colours, then calls createControls and after it FormCreate,
 * which writes into the labels that createControls has made. From then on the window only reacts
 * to events: both memos report theirs to eventFilter, which closes the window on Escape and hides
 * the caret on focus.
 */
#include "about/about.h"

#include "app/app_identity.h"
#include "app/widget_kit.h"

#include <QFile>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QPlainTextEdit>
#include <QScreen>
#include <QVBoxLayout>

// The history lives in a static library's resource, which the linker would otherwise drop.
static void initAboutResource() {
    // Q_INIT_RESOURCE declares an external function, so it has to be used outside any namespace,
    // the unnamed one below included.
    Q_INIT_RESOURCE(about);
}

namespace {

const QColor FormBackground(70, 70, 70);
const QColor FormText(0, 255, 255);
const QColor ParamBackground(0, 0, 0);
const QColor ParamText(102, 102, 102);
const QColor HistoryText(224, 224, 224);

const QString StartParameters =
    QStringLiteral("可选启动参数\n"
                   "  --no-print  此模式下隐藏了打印和配置按钮，仅以默认参数预览\n"
                   "  --bind=卡号  绑定指定的卡号，这样在检查授权时无需刷卡，直接检查该卡号的权限");

QFont pixelFont(const QFont& base, int pixels) {
    QFont font(base);
    font.setPixelSize(pixels);
    return font;
}

QPlainTextEdit* createMemo(QWidget* parent, const QString& name, const QColor& background,
                           const QColor& text) {
    auto* memo = named(new QPlainTextEdit(parent), name);
    // Goes before the interaction flags: setReadOnly replaces them with its own and would take
    // keyboard selection away again.
    memo->setReadOnly(true);
    // Keyboard selection keeps arrows, Page Up/Down and Ctrl+C working once a memo is clicked;
    // the caret that comes with it is hidden on focus.
    memo->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    memo->setFocusPolicy(Qt::ClickFocus);
    memo->setFrameShape(QFrame::NoFrame);
    memo->setLineWrapMode(QPlainTextEdit::WidgetWidth);
    memo->setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    memo->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    QPalette palette = memo->palette();
    // The colour groups are set alike so that a memo looks the same when the window is inactive.
    for (const auto group : {QPalette::Active, QPalette::Inactive, QPalette::Disabled}) {
        palette.setColor(group, QPalette::Base, background);
        palette.setColor(group, QPalette::Text, text);
    }
    memo->setPalette(palette);
    return memo;
}

} // namespace

TfmAbout::TfmAbout(QWidget* parent) : QDialog(parent) {
    setObjectName(QStringLiteral("fmAbout"));
    setWindowTitle(QStringLiteral("关于本软件"));
    setModal(true);
    QPalette palette = this->palette();
    // Without a group the colour applies to all groups. Child labels inherit this palette and so
    // get the FormText colour.
    palette.setColor(QPalette::Window, FormBackground);
    palette.setColor(QPalette::WindowText, FormText);
    setPalette(palette);
    setAutoFillBackground(true);
    createControls();
    FormCreate();
    setFixedSize(727, 590);
    // The size must be fixed first, because rect() supplies the half size: 727 x 590 has its
    // centre at (363, 294), so a free area of 1920 x 1040 at the origin, centre (959, 519), puts
    // the window at (596, 225).
    if (const QScreen* screen = QGuiApplication::primaryScreen())
        move(screen->availableGeometry().center() - rect().center());
}

QString TfmAbout::versionHistory() {
    initAboutResource();
    QFile file(QStringLiteral(":/about/version_history.txt"));
    // A resource that cannot be opened gives an empty text, and Memo1 then stays blank.
    if (!file.open(QIODevice::ReadOnly))
        return QString();
    return QString::fromUtf8(file.readAll());
}

void TfmAbout::createControls() {
    lbTitle = named(new QLabel(this), QStringLiteral("lbTitle"));
    lbTitle->setAlignment(Qt::AlignCenter);
    lbTitle->setFixedHeight(30);
    lbTitle->setFont(pixelFont(font(), 21));

    lbVer = named(new QLabel(this), QStringLiteral("lbVer"));
    lbVer->setAlignment(Qt::AlignCenter);
    lbVer->setFixedHeight(26);
    lbVer->setFont(pixelFont(font(), 16));

    Memo2 = createMemo(this, QStringLiteral("Memo2"), ParamBackground, ParamText);
    Memo2->setFixedHeight(64);
    Memo2->setPlainText(StartParameters);

    Label1 = named(new QLabel(QStringLiteral(" 版本记录"), this), QStringLiteral("Label1"));

    Memo1 = createMemo(this, QStringLiteral("Memo1"), FormBackground, HistoryText);
    Memo1->setFont(pixelFont(font(), 16));
    Memo1->setPlainText(versionHistory());

    for (QPlainTextEdit* memo : {Memo2, Memo1})
        memo->installEventFilter(this);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(lbTitle);
    layout->addWidget(lbVer);
    layout->addWidget(Memo2);
    layout->addWidget(Label1);
    // The stretch gives Memo1 the height left over: 590 less 30, 26 and 64 is 470, minus the
    // height of Label1.
    layout->addWidget(Memo1, 1);
}

void TfmAbout::FormCreate() {
    lbTitle->setText(QStringLiteral("%1 %2").arg(AppIdentity::VendorName, AppIdentity::ApplicationName));
    // Read once, so setVersionText must have run before the dialog is created.
    lbVer->setText(QStringLiteral("版本: %1, %2").arg(AppIdentity::VersionText(), AppIdentity::TargetSystem));
}

bool TfmAbout::eventFilter(QObject* watched, QEvent* event) {
    if (watched == Memo1 || watched == Memo2) {
        if (event->type() == QEvent::KeyPress && FormKeyDown(static_cast<QKeyEvent*>(event)))
            return true;
        // FocusIn is not consumed; the memo still receives it and takes the focus normally.
        if (event->type() == QEvent::FocusIn)
            hideMemoCaret(static_cast<QPlainTextEdit*>(watched));
    }
    return QDialog::eventFilter(watched, event);
}

// Returns true only for Escape, so arrows, paging and Ctrl+C go on to the memo.
bool TfmAbout::FormKeyDown(QKeyEvent* event) {
    if (event->key() != Qt::Key_Escape)
        return false;
    reject();
    return true;
}

void TfmAbout::hideMemoCaret(QPlainTextEdit* memo) {
    memo->setCursorWidth(0);
}
