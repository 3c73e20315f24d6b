// The program's name and version as the user sees them.
#pragma once

namespace app {

inline constexpr const char* kProgramTitle = "Quellin论坛浏览器";
inline constexpr const char* kProgramVersion = "Ver 4.0";
// The program's web page: the start page links to it, the about box and the
// help menu open it.
inline constexpr const char* kProgramPage = "https://quellin.example.org/";

}  // namespace app
