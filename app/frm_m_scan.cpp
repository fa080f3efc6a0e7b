// The main window's scan commands and its busy switch.

#include "app/frm_m.h"

namespace tarnwick::app {

void frmM::btnRefresAll_Click() {}

void frmM::btnRefreshSelected_Click() {}

void frmM::SetControlsEnabled(bool enabled) { (void)enabled; }

void frmM::ScanServer(int itemIndex) { (void)itemIndex; }

void frmM::Form_KeyDown(int keyCode, Qt::KeyboardModifiers shift) {
    (void)keyCode;
    (void)shift;
}

}  // namespace tarnwick::app
