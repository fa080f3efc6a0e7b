#pragma once
// A configuration folder of its own while the object lives ($XDG_CONFIG_HOME,
// on Windows %APPDATA%), so that the user's own server list (tarnwick/Pelmox.txt
// there) never takes the place of the list a test writes into the program folder.

#include <QByteArray>
#include <QDir>
#include <QString>
#include <QTemporaryDir>
#include <QtGlobal>

namespace tarnwick::testing_support {

class OwnConfigHome {
  public:
#ifdef Q_OS_WIN
    static constexpr const char* kVariable = "APPDATA";
#else
    static constexpr const char* kVariable = "XDG_CONFIG_HOME";
#endif
    OwnConfigHome() : had_(qEnvironmentVariableIsSet(kVariable)), saved_(qgetenv(kVariable)) {
        qputenv(kVariable, QDir::toNativeSeparators(dir_.path()).toLocal8Bit());
    }
    ~OwnConfigHome() {
        if (had_)
            qputenv(kVariable, saved_);
        else
            qunsetenv(kVariable);
    }
    OwnConfigHome(const OwnConfigHome&) = delete;
    OwnConfigHome& operator=(const OwnConfigHome&) = delete;

    [[nodiscard]] bool isValid() const { return dir_.isValid(); }
    // In the native form, as the program names it.
    [[nodiscard]] QString path() const { return QDir::toNativeSeparators(dir_.path()); }

  private:
    QTemporaryDir dir_;
    bool had_;
    QByteArray saved_;
};

}  // namespace tarnwick::testing_support
