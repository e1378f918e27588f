// SPDX-License-Identifier: MIT
// Failure records into Python exceptions.
#include "failures.h"

namespace ctpy {

namespace {

// "FILE: words", the file as Python shows it, as ctconv says it.
std::string shown(const Failure& f) {
    if (f.file.empty()) {
        return f.words;
    }
    return py::str(fileName(f.file)).cast<std::string>() + ": " + f.words;
}

// Raises an exception object made here; its type is the one it was made as
// (OSError makes itself a subclass from the errno).
[[noreturn]] void raiseObject(const py::object& error) {
    PyErr_SetObject(reinterpret_cast<PyObject*>(Py_TYPE(error.ptr())), error.ptr());
    throw py::error_already_set();
}

[[noreturn]] void raiseAs(PyObject* type, const std::string& message) {
    raiseObject(py::reinterpret_borrow<py::object>(type)(message));
}

} // namespace

py::object fileName(const std::string& file) {
    return py::reinterpret_steal<py::object>(
        PyUnicode_DecodeFSDefaultAndSize(file.data(), static_cast<Py_ssize_t>(file.size())));
}

void raise(const Failure& f) {
    switch (f.kind) {
    case FailureKind::Open:
    case FailureKind::Create:
    case FailureKind::Write:
    case FailureKind::Changed: {
        // OSError(errno, text, name) is made a FileNotFoundError,
        // PermissionError, ... as the errno says; without one (the system
        // gave no reason) it is a plain OSError, "FILE: words".
        py::object type = py::reinterpret_borrow<py::object>(PyExc_OSError);
        if (f.systemError != 0) {
            raiseObject(type(f.systemError, f.words, fileName(f.file)));
        }
        raiseObject(type(shown(f)));
    }
    case FailureKind::Format: {
        py::object type = py::module_::import("ctfilter._errors").attr("FormatError");
        raiseObject(type(shown(f), fileName(f.file), f.words));
    }
    case FailureKind::Memory:
        raiseAs(PyExc_MemoryError, shown(f));
    case FailureKind::Value:
        raiseAs(PyExc_ValueError, shown(f));
    case FailureKind::Failed:
    case FailureKind::None:
        break;
    }
    raiseAs(PyExc_RuntimeError, shown(f));
}

void warnNotes(const Failure& failure) {
    for (const std::string& note : failure.notes) {
        // Notes are "FILE: note: ..."; Python is told "FILE: ...".
        std::string text = note;
        const size_t marker = text.find(": note: ");
        if (marker != std::string::npos) {
            text.erase(marker, 6);
        }
        if (PyErr_WarnEx(PyExc_RuntimeWarning, text.c_str(), 1) != 0) {
            throw py::error_already_set();
        }
    }
}

} // namespace ctpy
