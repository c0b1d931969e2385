// Keeps the support library non-empty until the helpers arrive.
