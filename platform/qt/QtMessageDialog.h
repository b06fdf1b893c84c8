// The program's message dialog on Qt: modal, centred on the screen, caption
// and icon by type, the buttons "&Ja", "&Nein", "OK", "A&lle Ja" in that order.
#pragma once

#include "platform/MessageDialog.h"

namespace vu {

class QtMessageDialog final : public IMessageDialog {
public:
    DialogResult showMessage(const DialogRequest& request) override;
};

}  // namespace vu
