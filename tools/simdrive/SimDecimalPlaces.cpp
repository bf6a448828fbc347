/*
 * Looks up how many decimal places (0 to 3) a parameter has for a code number and series, using
 * three tables of inclusive code ranges that are searched one after another. Series 1 first checks
 * eight codes that have their own value there, and then uses the same tables as series 0. Any
 * series other than 0 or 1 gets 0 for every code.
 */
#include "SimDecimalPlaces.h"

#include <initializer_list>
#include <utility>

namespace simdrive {

namespace {

// Code numbers (single codes and inclusive ranges) of the series below 22 kW.
using Ranges = std::initializer_list<std::pair<int, int>>;

// Each pair is an inclusive range, so {114, 117} covers 114, 115, 116 and 117, and a single code
// is written as {c, c}.
const Ranges oneDecimal = {
    {102, 102}, {110, 110}, {114, 117}, {120, 120}, {125, 126}, {215, 215}, {217, 217}, {241, 241},
    {257, 257}, {272, 272}, {277, 280}, {304, 305}, {310, 310}, {326, 326}, {404, 404}, {410, 410},
    {416, 416}, {450, 450}, {519, 548}, {557, 572}, {610, 610}, {619, 619}, {623, 623}, {626, 626},
    {634, 635}, {657, 657}, {701, 701}, {712, 712}, {715, 715}, {718, 718}, {728, 728}, {730, 730},
    {755, 755}, {801, 801}, {803, 803}, {809, 809}, {822, 823}, {825, 825}, {829, 829}, {844, 844},
    {848, 849}, {870, 870}, {876, 880}, {905, 905}, {1003, 1005}, {1010, 1011}, {1016, 1017},
    {1020, 1022}, {1029, 1032}, {1058, 1058}, {1066, 1066}, {1201, 1202}, {1205, 1205}, {1209, 1209},
    {1216, 1217}, {1223, 1223}, {1225, 1225}, {1230, 1230}, {1235, 1235}, {1245, 1245},
};

const Ranges twoDecimals = {
    {103, 103}, {105, 105}, {109, 109}, {111, 113}, {118, 118}, {124, 124}, {127, 130}, {133, 133},
    {140, 140}, {142, 142}, {144, 144}, {146, 146}, {148, 148}, {150, 150}, {155, 155}, {157, 157},
    {210, 211}, {307, 308}, {312, 312}, {400, 403}, {405, 409}, {411, 415}, {417, 420}, {424, 425},
    {428, 429}, {433, 434}, {436, 436}, {440, 440}, {446, 446}, {462, 473}, {504, 518}, {601, 601},
    {604, 605}, {628, 628}, {633, 633}, {636, 637}, {651, 653}, {656, 656}, {658, 660}, {711, 711},
    {714, 714}, {738, 738}, {758, 758}, {808, 808}, {810, 821}, {826, 828}, {837, 840}, {842, 843},
    {851, 855}, {871, 872}, {889, 889}, {1009, 1009}, {1019, 1019}, {1060, 1060},
};

const Ranges threeDecimals = {
    {134, 134}, {258, 259}, {806, 807}, {832, 835}, {873, 873}, {887, 888}, {1207, 1207}, {1215, 1215},
    {1229, 1229}, {1234, 1234},
};

// Scans the pairs in order and returns at the first range that holds the code.
bool listed(const Ranges &ranges, int code)
{
    for (const auto &[first, last] : ranges) {
        if (code >= first && code <= last)
            return true;
    }
    return false;
}

} // namespace

int driveDecimalPlaces(int codeNumber, int series)
{
    // Series 1 differs from series 0 only for the codes in this switch; code 103 gives 1 here but
    // 2 from twoDecimals in series 0. Every other code falls through to the shared tables.
    if (series == 1) {
        // The larger drives differ in eight parameters.
        switch (codeNumber) {
        case 103: return 1;
        case 728: return 0;
        case 806: return 1;
        case 807: return 1;
        case 808: return 3;
        case 809: return 2;
        case 813: return 0;
        case 815: return 0;
        default: break;
        }
    } else if (series != 0) {
        return 0;
    }
    // No code appears in more than one table, so the order of these checks only sets which table
    // is searched first; code 114 is found in oneDecimal and gives 1.
    if (listed(oneDecimal, codeNumber))
        return 1;
    if (listed(twoDecimals, codeNumber))
        return 2;
    if (listed(threeDecimals, codeNumber))
        return 3;
    // A code listed in no table, including one that does not exist, gives 0.
    return 0;
}

} // namespace simdrive
