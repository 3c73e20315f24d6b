// Compares generated HTML with a golden file under tests/forum/generators/golden.
// With QUELLIN_UPDATE_GOLDEN=1 in the environment the file is rewritten instead.
#pragma once

#include <string>

void ExpectGolden(const std::string& name, const std::string& html);
std::string GeneratorTemplate(const std::string& name);  // path of a fixture template
