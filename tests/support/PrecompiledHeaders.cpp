// Holds the precompiled test headers; the object itself is empty.
