#pragma once
// Opens an address with the desktop's default program for its kind (GIO).

#include "host/links.h"

namespace orvo::host {

class GioLinkOpener final : public LinkOpener {
public:
    std::expected<void, std::string> open(const std::string& uri) override;
};

}  // namespace orvo::host
