/*
 * Looks the tick up in an eight-item table; other indexes give -1.
 */
#include "serial/LineChoices.h"

int TickMsForBaudIndex(int index)
{
    static const int ticks[] = {600, 300, 150, 80, 40, 20, 20, 20};
    return index >= 0 && index < 8 ? ticks[index] : -1;
}
