// Helpers of the crypto and PKI tests: the test PKI made by tests/certs, files, hex, and
// running the openssl command line.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include <opcua.h>

namespace kt {

using Bytes = std::vector<uint8_t>;

// Directory of the test PKI (made once per build tree by tests/certs/make_test_certs.sh).
const std::string& TestPki();
// A fresh directory for one test's files.
std::string TempDir();

Bytes ReadFile(const std::string& path);
void WriteFile(const std::string& path, const Bytes& data);
std::string ToHex(const Bytes& data);
Bytes FromHex(const std::string& hex);
// Deterministic filler bytes.
Bytes Pattern(size_t size, uint32_t seed);

// Runs a shell command; returns its exit code. Output goes to the given file when not empty.
int Run(const std::string& command);

// Views and owned copies for the stack's records.
OpcUa_ByteString View(const Bytes& data);
Bytes ToBytes(const OpcUa_ByteString& value);
OpcUa_Key KeyView(uint32_t type, const Bytes& data);

// The certificate (DER) and key (PEM bytes) of a test application certificate.
Bytes Certificate(const std::string& name);
Bytes PrivateKeyPem(const std::string& keyName);

}  // namespace kt
