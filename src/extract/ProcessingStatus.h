#pragma once
// Held by a category request across its session and extraction: the session leaves
// "Processing data" in the status line for the extraction that follows, and whichever request
// ends takes it away, so it never outlives the list it stood for.

#include "device/AppController.h"

struct ProcessingStatus
{
    AppController &controller;
    ~ProcessingStatus() { controller.updateMessage(QString()); }
};
