#pragma once
// The dialog service's questions as GTK dialogs: the desktop's native file chooser
// (GtkFileChooserNative, a portal where there is one) and a message dialog for "replace?",
// each shown without a nested main loop and answered from its "response" signal.

#include "host/dialogs.h"

namespace orvo::host {

class GtkDialogUi final : public DialogUi {
public:
    void choose_file(const std::string& suggested_name, Chosen done) override;
    void choose_folder(Chosen done) override;
    void choose_open_file(Chosen done) override;
    void confirm_replace(const std::filesystem::path& folder, const std::vector<std::string>& names,
                         Confirmed done) override;
};

}  // namespace orvo::host
