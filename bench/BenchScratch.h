// A scratch folder for one benchmark run ("<parent>/<name>-XXXXXX"), removed when the run ends.
#pragma once

#include <stdlib.h>

#include <filesystem>
#include <stdexcept>
#include <string>

namespace quellin_bench {

struct Scratch {
  Scratch(const std::string& parent, const std::string& name) {
    std::string tmpl = parent + "/" + name + "-XXXXXX";
    if (mkdtemp(tmpl.data()) == nullptr) throw std::runtime_error("mkdtemp");
    Dir = tmpl;
  }
  ~Scratch() { std::filesystem::remove_all(Dir); }
  Scratch(const Scratch&) = delete;
  Scratch& operator=(const Scratch&) = delete;
  std::string Dir;
};

}  // namespace quellin_bench
