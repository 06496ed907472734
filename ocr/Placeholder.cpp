// Placeholder until the transport sources arrive.
