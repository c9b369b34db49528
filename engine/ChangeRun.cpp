#include "app/Form1.h"

// Placeholder until the change run lands.
void Form1::PushButton2_Click() {}
