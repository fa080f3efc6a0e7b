#pragma once
// wine hands a Windows program none of the QT_ variables; scripts/windows/wine-run
// passes the tests' own as TARNWICK_WINE_QT_..., and a test's main puts them
// back before Qt starts. Elsewhere it does nothing.

#include <QByteArray>
#include <QtGlobal>

namespace tarnwick::testing_support {

inline void restoreQtVariablesUnderWine() {
#ifdef Q_OS_WIN
    for (const char* name : {"QT_QPA_PLATFORM", "QT_QPA_FONTDIR", "QT_SCALE_FACTOR"}) {
        const QByteArray passed = QByteArray("TARNWICK_WINE_") + name;
        if (qEnvironmentVariableIsSet(passed.constData()))
            qputenv(name, qgetenv(passed.constData()));
    }
#endif
}

}  // namespace tarnwick::testing_support
