// Files of the PKI classes: read only when regular (a FIFO or folder in a store is refused without
// blocking), replaced only through the stack's atomic write.
#pragma once

#include <uapkicpp/uapkicommon.h>

#include <openssl/bio.h>

#include <cstddef>

// A memory BIO holding the file, or nullptr (with the reason in errors) for a file that is missing,
// not regular or larger than 16 MB.
BIO* uaPkiReadFile(const char* path, UaPkiErrorList& errors);

// Replaces path with data (mode: permission bits). 0 when written, -1 with the reason in errors.
int uaPkiWriteFile(const char* path, const void* data, size_t length, unsigned mode, UaPkiErrorList& errors);
