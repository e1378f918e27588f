// SPDX-License-Identifier: MIT
// The module as the page's program holds it: linked in, and listed with the
// kernel (platform/kernel/host_services/linked.h) under one name.
#pragma once

namespace ct::web {

// The name the page loads the module by.
constexpr const char kLinkedModuleName[] = "ctfilter";

// Lists the module's exports with the kernel under kLinkedModuleName. False
// when the kernel could not take them (no memory).
bool listLinkedModule();

} // namespace ct::web
