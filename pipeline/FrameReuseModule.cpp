// Frame reuse registry; filled in with the request store.
