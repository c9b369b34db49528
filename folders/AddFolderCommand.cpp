#include "app/Form1.h"

// Placeholder until the add-folder command lands.
void Form1::PushButton5_Click() {}
