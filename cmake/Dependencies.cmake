# Every outside library the project uses, found once so that any folder
# (layers, tests, tools, benchmarks) can link the same imported targets.
find_package(PkgConfig REQUIRED)
find_package(Threads REQUIRED)
find_package(ZLIB REQUIRED)
find_package(BZip2 REQUIRED)
find_package(CURL REQUIRED)
pkg_check_modules(PCRE2 REQUIRED IMPORTED_TARGET GLOBAL libpcre2-8)
pkg_check_modules(ICU REQUIRED IMPORTED_TARGET GLOBAL icu-i18n icu-uc)
find_package(pugixml REQUIRED)
# Crypto++'s pkg-config name has "++" in it, which pkg_check_modules cannot take.
# Its static archive comes first: the shared library's vtables make the loader
# look up some 8000 of its symbols at every start of the program.
find_library(CRYPTOPP_LIBRARY_LINKED NAMES libcrypto++.a libcryptopp.a cryptopp crypto++ REQUIRED)
set(CRYPTOPP_LIBRARY "${CRYPTOPP_LIBRARY_LINKED}")
find_path(CRYPTOPP_INCLUDE_DIR NAMES cryptopp/aes.h REQUIRED)
add_library(cryptopp::cryptopp UNKNOWN IMPORTED GLOBAL)
set_target_properties(cryptopp::cryptopp PROPERTIES
  IMPORTED_LOCATION "${CRYPTOPP_LIBRARY}"
  INTERFACE_INCLUDE_DIRECTORIES "${CRYPTOPP_INCLUDE_DIR}")
find_package(GTest REQUIRED)
if(QUELLIN_BUILD_GUI)
  find_package(Qt6 REQUIRED COMPONENTS Core DBus Widgets Quick WebEngineWidgets)
  # The desktop keyring for the proxy password (qtkeychain-qt6-dev).
  find_package(Qt6Keychain REQUIRED)
  # The program starts the toolkit's font library early (see src/app/ui/main.cpp).
  find_package(Fontconfig REQUIRED)
endif()
