#pragma once
// The company identifier of the configuration document names the agent's
// folder below Program Files and is part of its service name. It is exactly 19
// ASCII decimal digits: nothing else can reach another folder, a device or an
// empty name. The updater refuses any other identifier at start-up, and the
// build-time check refuses a document holding one.
//
// Plain C++ without Windows headers, shared by the updater and the host tool.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace package {

constexpr std::size_t kCompanyIdLength = 19;

// Nothing for a valid identifier; otherwise what is wrong with it, naming the
// first character that is not a digit or the length.
std::optional<std::string> companyIdFault(std::string_view id);

}  // namespace package
