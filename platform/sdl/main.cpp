// Placeholder entry point; the SDL backend replaces it.
int main() { return 0; }
