#include "app/connect_as_dialog.h"

#include <QDialogButtonBox>
#include <QFormLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

namespace tarnwick::app {

LogonName SplitLogonName(const QString& text) {
    const QString t = text.trimmed();
    const qsizetype slash = t.indexOf(QLatin1Char('\\'));
    if (slash >= 0) return {t.left(slash).trimmed(), t.mid(slash + 1).trimmed()};
    const qsizetype at = t.lastIndexOf(QLatin1Char('@'));
    if (at >= 0) return {t.mid(at + 1).trimmed(), t.left(at).trimmed()};
    return {QString(), t};
}

ConnectAsDialog::ConnectAsDialog(const QString& host, const QString& refusedBy, QWidget* parent)
    : QDialog(parent) {
    setObjectName(QStringLiteral("dlgConnectAs"));
    setWindowTitle(QStringLiteral("Connect as"));
    setModal(true);

    // Plain text: the host comes from the list file.
    lblServer = new QLabel(this);
    lblServer->setObjectName(QStringLiteral("lblServer"));
    lblServer->setTextFormat(Qt::PlainText);
    lblServer->setText(QStringLiteral("The server %1 asks for a logon.").arg(host));
    lblRefused = new QLabel(this);
    lblRefused->setObjectName(QStringLiteral("lblRefused"));
    lblRefused->setTextFormat(Qt::PlainText);
    if (!refusedBy.isEmpty())
        lblRefused->setText(
            QStringLiteral("The user name or password for %1 was refused.").arg(refusedBy));
    lblRefused->setVisible(!refusedBy.isEmpty());

    txtUser = new QLineEdit(this);
    txtUser->setObjectName(QStringLiteral("txtUser"));
    txtUser->setPlaceholderText(QStringLiteral("DOMAIN\\user or user@domain"));
    txtPassword = new QLineEdit(this);
    txtPassword->setObjectName(QStringLiteral("txtPassword"));
    txtPassword->setEchoMode(QLineEdit::Password);
    // Nothing of the password may leave the field by the clipboard or a drag.
    txtPassword->setContextMenuPolicy(Qt::NoContextMenu);
    txtPassword->setDragEnabled(false);

    buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    buttons->setObjectName(QStringLiteral("buttons"));
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    connect(txtUser, &QLineEdit::textChanged, this, &ConnectAsDialog::updateOk);

    auto* form = new QFormLayout;
    form->addRow(QStringLiteral("User name:"), txtUser);
    form->addRow(QStringLiteral("Password:"), txtPassword);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(lblServer);
    layout->addWidget(lblRefused);
    layout->addLayout(form);
    layout->addWidget(buttons);
    updateOk();
    setMinimumWidth(360);  // room for the whole hint in the user field
    txtUser->setFocus();
}

namespace {

// Overwrites a string's own buffer (never a shared one: that would detach and
// copy it first).
void wipe(QString& s) {
    if (s.isEmpty() || !s.isDetached()) return;
    drivequery::wipeMemory(s.data(), static_cast<std::size_t>(s.size()) * sizeof(QChar));
    s.clear();
}

}  // namespace

void ConnectAsDialog::wipePassword() {
    // The field lets go of its text first, so that ours is the one copy left.
    QString typed = txtPassword->text();
    txtPassword->clear();
    wipe(typed);
}

ConnectAsDialog::~ConnectAsDialog() { wipePassword(); }

void ConnectAsDialog::updateOk() {
    buttons->button(QDialogButtonBox::Ok)
        ->setEnabled(!SplitLogonName(txtUser->text()).user.isEmpty());
}

std::optional<drivequery::Credentials> ConnectAsDialog::takeCredentials() {
    const LogonName name = SplitLogonName(txtUser->text());
    if (result() != QDialog::Accepted || name.user.isEmpty()) {
        wipePassword();
        return std::nullopt;
    }
    drivequery::Credentials c;
    c.domain = name.domain.toStdString();
    c.user = name.user.toStdString();
    {
        QByteArray utf8 = txtPassword->text().toUtf8();
        c.password = drivequery::Secret(utf8.constData(), static_cast<std::size_t>(utf8.size()));
        drivequery::wipeMemory(utf8.data(), static_cast<std::size_t>(utf8.size()));
    }
    wipePassword();
    return c;
}

std::optional<drivequery::Credentials> ConnectAsDialog::ask(QWidget* parent, const QString& host,
                                                            const QString& refusedBy) {
    ConnectAsDialog dialog(host, refusedBy, parent);
    dialog.exec();
    return dialog.takeCredentials();
}

}  // namespace tarnwick::app
