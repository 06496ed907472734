// Placeholder until the capture sources arrive.
