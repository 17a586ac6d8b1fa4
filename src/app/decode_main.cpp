// savrel3-decode: the headless command-line decoder.
int main() { return 0; }
