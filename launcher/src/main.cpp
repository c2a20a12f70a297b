// Brackwind, the launcher: the program's entry. The start-up, the window and the updater are added here as they are
// built; for now the program only starts and ends.
int main() {
    return 0;
}
