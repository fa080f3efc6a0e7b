#pragma once
// A configuration folder ($XDG_CONFIG_HOME) of its own while the object lives,
// so that the user's own server list (tarnwick/Pelmox.txt there) never takes
// the place of the list a test writes into the program folder.

#include <QByteArray>
#include <QString>
#include <QTemporaryDir>
#include <QtGlobal>

namespace tarnwick::testing_support {

class OwnConfigHome {
  public:
    OwnConfigHome()
        : had_(qEnvironmentVariableIsSet("XDG_CONFIG_HOME")), saved_(qgetenv("XDG_CONFIG_HOME")) {
        qputenv("XDG_CONFIG_HOME", dir_.path().toLocal8Bit());
    }
    ~OwnConfigHome() {
        if (had_)
            qputenv("XDG_CONFIG_HOME", saved_);
        else
            qunsetenv("XDG_CONFIG_HOME");
    }
    OwnConfigHome(const OwnConfigHome&) = delete;
    OwnConfigHome& operator=(const OwnConfigHome&) = delete;

    [[nodiscard]] bool isValid() const { return dir_.isValid(); }
    [[nodiscard]] QString path() const { return dir_.path(); }

  private:
    QTemporaryDir dir_;
    bool had_;
    QByteArray saved_;
};

}  // namespace tarnwick::testing_support
