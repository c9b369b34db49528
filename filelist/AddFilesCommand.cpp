#include "app/Form1.h"

// Placeholder until the add-files command lands.
void Form1::PushButton1_Click() {}
