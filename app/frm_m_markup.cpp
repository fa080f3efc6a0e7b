// The main window's mark-up command.

#include "app/frm_m.h"
#include "markup/dlg_markup.h"

namespace tarnwick::app {

// The conditions dialog stays loaded (hidden) between openings as a child of
// this window, so its settings last for the run.
void frmM::btnMarkUp_Click() { markup::dlgMarkup::ShowModal({this, &inventory(), &imageList()}); }

}  // namespace tarnwick::app
