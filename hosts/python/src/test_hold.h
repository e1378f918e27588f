// SPDX-License-Identifier: MIT
// Test hold: compiled only into the builds the package's own tests make
// (CTFILTER_TEST_HOLD), as the kernel's test control is; a shipped build has
// neither the hold nor a row callback that calls it. When armed, the first
// row of each of the next n reads or writes waits inside the module until the
// test releases it, so that a test can see other Python threads run meanwhile
// (the lock is not held), several operations inside the module at once, or a
// file changed while it is being read. The wait ends by itself after a while,
// counted as a time-out, so that a broken build fails its test instead of
// hanging.
#pragma once

#ifndef CTFILTER_TEST_HOLD
#define CTFILTER_TEST_HOLD 0
#endif

#if CTFILTER_TEST_HOLD
#include <pybind11/pybind11.h>

namespace ctpy {

// Waits once per operation (*passed marks that this one has been here).
void holdPoint(bool* passed);

// The hold's controls, as _ctfilter._test_hold and its kin.
void defineTestHold(pybind11::module_& m);

} // namespace ctpy
#endif
