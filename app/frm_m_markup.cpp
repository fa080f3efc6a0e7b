// The main window's mark-up command.

#include "app/frm_m.h"

namespace tarnwick::app {

void frmM::btnMarkUp_Click() {}

}  // namespace tarnwick::app
