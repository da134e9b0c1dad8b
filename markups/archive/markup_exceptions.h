// The failures of the markup archive and file paths, thrown to the caller
// that reads or writes a markup list (markup files, the clipboard). Each
// carries a reason a person can read.
#pragma once

#include <stdexcept>
#include <string>

class MarkupException : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The archive is damaged, hostile or used the wrong way.
class MarkupArchiveException : public MarkupException {
public:
    enum Cause {
        Generic,    // a value out of range or inconsistent
        EndOfFile,  // the data ends inside a field
        BadClass,   // an unknown class name or an object of a class not allowed here
        BadSchema,  // a schema other than the class's own
        BadIndex,   // a reference to an entry that was not read, or of the wrong kind
        WrongMode,  // a storing call on a loading archive or the reverse
    };
    MarkupArchiveException(Cause cause, const std::string& reason) : MarkupException(reason), cause_(cause) {}
    Cause cause() const { return cause_; }

private:
    Cause cause_;
};

// A file cannot be opened, read or written.
class MarkupFileException : public MarkupException {
public:
    using MarkupException::MarkupException;
};

// Memory for a markup or its data cannot be had.
class MarkupMemoryException : public MarkupException {
public:
    using MarkupException::MarkupException;
};
