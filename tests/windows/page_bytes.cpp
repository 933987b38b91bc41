// Writes the keypad page's bytes to the file named on the command line, so the Windows
// test can compare them with what the program serves.
#include <cstdio>

#include "page/keypad_page.h"

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: page_bytes OUTPUT\n");
        return 2;
    }
    FILE* pFile = std::fopen(argv[1], "wb");
    if (pFile == nullptr)
        return 1;
    bool bOk = std::fwrite(KeypadPage, 1, kKeypadPageLength, pFile) == kKeypadPageLength;
    return std::fclose(pFile) == 0 && bOk ? 0 : 1;
}
