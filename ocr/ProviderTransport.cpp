// Provider transport: form bodies, HTTP/1.0 POST over TCP or TLS.
