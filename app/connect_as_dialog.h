#pragma once
// "Connect as": the logon a server asks for, typed by the user. The password
// field is masked and its text is taken out of the field as it is read; it
// lives on only in the Secret it goes into. Window thread only.

#include <QDialog>
#include <QString>
#include <optional>

#include "platform/drivequery/drive_query.h"

class QDialogButtonBox;
class QLabel;
class QLineEdit;

namespace tarnwick::app {

// "DOMAIN\user" gives {DOMAIN, user}; "user@domain" gives {domain, user};
// a bare name has no domain. Blanks around the parts are dropped.
struct LogonName {
    QString domain;
    QString user;
};
[[nodiscard]] LogonName SplitLogonName(const QString& text);

class ConnectAsDialog : public QDialog {
    Q_OBJECT
  public:
    // host is the server that asks, as the list names it; refusedBy, when not
    // empty, the server that refused the details typed before.
    explicit ConnectAsDialog(const QString& host, const QString& refusedBy = QString(),
                             QWidget* parent = nullptr);
    ~ConnectAsDialog() override;

    // The logon typed, once the dialog was accepted; empties the password field.
    [[nodiscard]] std::optional<drivequery::Credentials> takeCredentials();

    // Shows the dialog modally over parent; nullopt for Cancel.
    [[nodiscard]] static std::optional<drivequery::Credentials> ask(
        QWidget* parent, const QString& host, const QString& refusedBy = QString());

    // Controls; each has its member name as its objectName.
    QLabel* lblServer = nullptr;
    QLabel* lblRefused = nullptr;  // "The user name or password for SERVER was refused."
    QLineEdit* txtUser = nullptr;
    QLineEdit* txtPassword = nullptr;
    QDialogButtonBox* buttons = nullptr;

  private:
    void updateOk();
    // Empties the password field and overwrites what it held.
    void wipePassword();
};

}  // namespace tarnwick::app
