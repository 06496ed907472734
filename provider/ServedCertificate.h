#pragma once

#include <string>

// A certificate chain and private key given to the provider (--cert, --key), such as
// an organisation's certificate for the name its desks reach the provider by.
//
// Checks that both files read as PEM, the chain's first certificate being the server's,
// that the key has no passphrase, and that it is the key of that certificate. Throws
// std::runtime_error naming the file and the fault; the server would otherwise only
// fail its handshakes.
void CheckServedCertificate(const std::string& chainFile, const std::string& keyFile);
