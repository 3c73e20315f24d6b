// The charset a downloaded page declares for itself: the charset parameter of
// its Content-Type header, else a <meta charset> or http-equiv Content-Type in
// its head. Pure functions, safe from any thread.
#pragma once

#include <string>
#include <string_view>

namespace platform {

// The charset parameter of a Content-Type value ("text/html; charset=gbk");
// empty when there is none.
std::string CharsetFromContentType(std::string_view contentType);

// The charset named by a <meta> tag before the end of the page's head (and
// within its first 64 KB); empty when none is.
std::string CharsetFromHtmlHead(std::string_view html);

// The header's charset when it names one, else the head's; empty when neither does.
std::string DeclaredCharset(std::string_view contentType, std::string_view html);

}  // namespace platform
