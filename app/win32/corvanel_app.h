// The application object: runs the main dialog and ends the process when it closes.
#pragma once

#include "app/win32/framework.h"

class CCorvanelApp : public CWinApp {
public:
    CCorvanelApp();

    // Registers the common controls, reads the command line (app/options.h: --address,
    // --port, --simulator; one that cannot be used is shown in a message box and ends the
    // program, and --help shows the options), runs the main dialog modally and returns FALSE
    // once it has closed, so the process ends. The restart the framework registers carries
    // the same command line.
    BOOL InitInstance() override;
};

extern CCorvanelApp theApp;
