#pragma once
// A failed SQLite call: the call's name, its result code, SQLite's message
// and the SQL (with its literals masked), and the system's error number
// where the call failed in a system call. Thrown by value; copyable.

#include "framework/StdException.h"

#include <string>

class SQLiteException : public StdException {
public:
    explicit SQLiteException(std::string message, int code = 0, int systemError = 0)
        : StdException(std::move(message)), m_code(code), m_systemError(systemError)
    {
    }

    // SQLite's result code (its primary part), 0 where none is known.
    [[nodiscard]] int GetCode() const { return m_code & 0xff; }
    // The errno of the system call that failed (ENOSPC for a full disk that
    // SQLite reports as an I/O error), 0 where none is known.
    [[nodiscard]] int GetSystemError() const { return m_systemError; }

private:
    int m_code;
    int m_systemError;
};
