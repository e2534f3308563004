#pragma once
// The GTK clipboard (CLIPBOARD selection).

#include "host/clipboard.h"

namespace orvo::host {

class GtkTextClipboard final : public Clipboard {
public:
    std::expected<void, std::string> write_text(const std::string& text) override;
};

}  // namespace orvo::host
