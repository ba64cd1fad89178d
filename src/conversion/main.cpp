// placeholder: the entry is written with the run sequence
int main() { return 0; }
