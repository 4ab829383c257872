// The Content-Type sent with an embedded file, chosen by its name's extension.
#pragma once

#include <string_view>

namespace halvane::assets {

// Text types carry "; charset=utf-8"; an unknown extension gets "application/octet-stream".
std::string_view content_type_for(std::string_view key);

}  // namespace halvane::assets
