// The application object: runs the main dialog and ends the process when it closes.
#pragma once

#include "app/win32/framework.h"

class CCorvanelApp : public CWinApp {
public:
    CCorvanelApp();

    // Registers the common controls, reads the command line (--simulator HOST:PORT; one that
    // cannot be used is shown in a message box and ends the program), runs the main dialog
    // modally and returns FALSE once it has closed, so the process ends.
    BOOL InitInstance() override;
};

extern CCorvanelApp theApp;
