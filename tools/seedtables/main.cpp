// kv-seedtables: writes the seed .dbf tables of the data folder from their
// text sources.
//
//   kv-seedtables <output folder> <source.txt>...
//
// Each source describes one table; its file name is the table's file name plus
// ".txt" (data/tables/QX70_L.DBF.txt gives QX70_L.DBF). Format, line by line:
//
//   # comment                         ignored, as are empty lines
//   fields: NAME C(10) | COUNT N(10,0) | FLAG L
//                                     first other line: the columns, in order;
//                                     C(width) text, N(width,decimals) number,
//                                     L logical
//   0 | 1 | 5 | 1,2,3 | .             one record: cells separated by "|",
//                                     blanks around a cell are dropped, an
//                                     empty or missing cell leaves the field
//                                     blank (NULL); logical cells are T or F
//   @blank 100                        that many blank records
//
// Only ASCII text is accepted, and a cell wider than its field is an error
// rather than being cut. Each table is written under a temporary name and
// renamed into place, so a failed run never leaves a half-written table.

#include <shapefil.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <regex>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

struct Column
{
    std::string name;
    char type = 'C';
    int width = 0;
    int decimals = 0;
};

struct TableSource
{
    std::string fileName;
    std::vector<Column> columns;
    std::vector<std::vector<std::string>> records; // empty vector = blank record
};

class SourceError : public std::runtime_error
{
public:
    SourceError(const std::string &file, int line, const std::string &what)
        : std::runtime_error(file + ":" + std::to_string(line) + ": " + what)
    {
    }
};

std::string trim(const std::string &text)
{
    const auto first = text.find_first_not_of(" \t\r");
    if (first == std::string::npos)
        return {};
    const auto last = text.find_last_not_of(" \t\r");
    return text.substr(first, last - first + 1);
}

std::vector<std::string> splitCells(const std::string &line)
{
    std::vector<std::string> cells;
    std::string::size_type start = 0;
    for (;;) {
        const auto bar = line.find('|', start);
        cells.push_back(trim(line.substr(start, bar == std::string::npos ? std::string::npos : bar - start)));
        if (bar == std::string::npos)
            return cells;
        start = bar + 1;
    }
}

std::string baseName(const std::string &path)
{
    const auto slash = path.find_last_of('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

Column parseColumn(const std::string &definition, const std::string &file, int line)
{
    static const std::regex pattern(R"(^([A-Za-z_][A-Za-z0-9_]{0,9})\s+(C\((\d+)\)|N\((\d+),(\d+)\)|L)$)");
    std::smatch match;
    if (!std::regex_match(definition, match, pattern))
        throw SourceError(file, line, "bad column definition '" + definition + "' (expected NAME C(w), NAME N(w,d) or NAME L)");
    Column column;
    column.name = match[1];
    const std::string type = match[2];
    if (type[0] == 'C') {
        column.width = std::stoi(match[3]);
    } else if (type[0] == 'N') {
        column.type = 'N';
        column.width = std::stoi(match[4]);
        column.decimals = std::stoi(match[5]);
    } else {
        column.type = 'L';
        column.width = 1;
    }
    if (column.width < 1 || column.width > 254)
        throw SourceError(file, line, "column " + column.name + " must be 1 to 254 characters wide");
    return column;
}

void checkCell(const Column &column, const std::string &cell, const std::string &file, int line)
{
    for (unsigned char c : cell)
        if (c < 0x20 || c > 0x7E)
            throw SourceError(file, line, "column " + column.name + " holds a character that is not plain ASCII");
    if (int(cell.size()) > column.width)
        throw SourceError(file, line, "'" + cell + "' is wider than column " + column.name + " (" + std::to_string(column.width) + ")");
    if (cell.empty())
        return;
    if (column.type == 'L' && cell != "T" && cell != "F")
        throw SourceError(file, line, "logical column " + column.name + " takes T or F, not '" + cell + "'");
    if (column.type == 'N') {
        const std::regex number(column.decimals == 0 ? R"(^[+-]?\d+$)" : R"(^[+-]?\d+(\.\d+)?$)");
        if (!std::regex_match(cell, number))
            throw SourceError(file, line, "'" + cell + "' is not a number for column " + column.name);
    }
}

TableSource readSource(const std::string &path)
{
    std::ifstream in(path);
    if (!in)
        throw std::runtime_error(path + ": cannot be read");
    TableSource table;
    table.fileName = baseName(path);
    if (table.fileName.size() <= 4 || table.fileName.compare(table.fileName.size() - 4, 4, ".txt") != 0)
        throw std::runtime_error(path + ": a source name must be the table's file name followed by .txt");
    table.fileName.resize(table.fileName.size() - 4);

    std::string line;
    int lineNumber = 0;
    while (std::getline(in, line)) {
        ++lineNumber;
        const std::string content = trim(line);
        if (content.empty() || content[0] == '#')
            continue;
        if (table.columns.empty()) {
            if (content.rfind("fields:", 0) != 0)
                throw SourceError(path, lineNumber, "the first line must be 'fields: ...'");
            for (const std::string &definition : splitCells(content.substr(7)))
                table.columns.push_back(parseColumn(definition, path, lineNumber));
            continue;
        }
        if (content[0] == '@') {
            static const std::regex blank(R"(^@blank\s+(\d+)$)");
            std::smatch match;
            if (!std::regex_match(content, match, blank))
                throw SourceError(path, lineNumber, "unknown directive '" + content + "'");
            table.records.insert(table.records.end(), std::stoul(match[1]), {});
            continue;
        }
        std::vector<std::string> cells = splitCells(content);
        if (cells.size() > table.columns.size())
            throw SourceError(path, lineNumber, "more cells than columns");
        for (std::size_t i = 0; i < cells.size(); ++i)
            checkCell(table.columns[i], cells[i], path, lineNumber);
        table.records.push_back(std::move(cells));
    }
    if (table.columns.empty())
        throw std::runtime_error(path + ": no 'fields:' line");
    return table;
}

void writeTable(const TableSource &table, const std::string &folder)
{
    // The library names what it creates "<base>.dbf", so the temporary name
    // carries that suffix and the rename gives the table its real spelling.
    const std::string temporary = folder + "/.seed-" + table.fileName + ".dbf";
    const std::string target = folder + "/" + table.fileName;
    DBFHandle handle = DBFCreate(temporary.c_str());
    if (!handle)
        throw std::runtime_error(temporary + ": cannot be created: " + std::strerror(errno));
    auto fail = [&](const std::string &what) {
        DBFClose(handle);
        std::remove(temporary.c_str());
        throw std::runtime_error(target + ": " + what);
    };
    for (const Column &column : table.columns) {
        const DBFFieldType type = column.type == 'N' ? (column.decimals ? FTDouble : FTInteger)
                                  : column.type == 'L' ? FTLogical
                                                       : FTString;
        if (DBFAddField(handle, column.name.c_str(), type, column.width, column.decimals) < 0)
            fail("cannot add the column " + column.name);
    }
    static char blank[] = "";
    for (int record = 0; record < int(table.records.size()); ++record) {
        const std::vector<std::string> &cells = table.records[record];
        for (int field = 0; field < int(table.columns.size()); ++field) {
            const Column &column = table.columns[field];
            const std::string cell = field < int(cells.size()) ? cells[field] : std::string();
            int written = 0;
            if (cell.empty())
                written = DBFWriteAttributeDirectly(handle, record, field, blank); // blanks, read back as NULL
            else if (column.type == 'N' && column.decimals == 0)
                written = DBFWriteIntegerAttribute(handle, record, field, std::atoi(cell.c_str()));
            else if (column.type == 'N')
                written = DBFWriteDoubleAttribute(handle, record, field, std::strtod(cell.c_str(), nullptr));
            else if (column.type == 'L')
                written = DBFWriteLogicalAttribute(handle, record, field, cell[0]);
            else
                written = DBFWriteStringAttribute(handle, record, field, cell.c_str());
            if (!written)
                fail("cannot write record " + std::to_string(record + 1) + ", column " + column.name);
        }
    }
    DBFClose(handle);
    if (std::rename(temporary.c_str(), target.c_str()) != 0) {
        std::remove(temporary.c_str());
        throw std::runtime_error(target + ": cannot be put in place: " + std::strerror(errno));
    }
}

} // namespace

int main(int argc, char **argv)
{
    if (argc < 3) {
        std::fprintf(stderr, "usage: %s <output folder> <table source .txt>...\n", argv[0]);
        return 2;
    }
    try {
        for (int i = 2; i < argc; ++i)
            writeTable(readSource(argv[i]), argv[1]);
    } catch (const std::exception &error) {
        std::fprintf(stderr, "kv-seedtables: %s\n", error.what());
        return 1;
    }
    return 0;
}
