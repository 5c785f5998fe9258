#pragma once
#include <QByteArray>
#include <QString>
#include <QVector>
#include <cstdint>
#include <cstring>

#include "outputs/channel/sceneformat.h"

// The editor's scene message as the plug-in reads it: checked whole before
// anything of it is used, so a bad message is dropped without a trace.
namespace scene {

struct Block
{
    int offset = 0;
    int length = 0;
};

struct Area
{
    QByteArray record; // the first 641 bytes
    QVector<QByteArray> masks;
};

struct Message
{
    QByteArray header; // 128 bytes
    QVector<Area> areas;
    QVector<Block> blocks;
    QByteArray bytes; // the whole message the blocks point into

    const char *blockData(int index) const { return bytes.constData() + blocks[index].offset; }
    int blockLength(int index) const { return blocks[index].length; }
};

// Mesh cells per side of a quality index (4, 16, 64), -1 for none.
int meshCells(int quality);
// The triangle strip over a (cells + 1)^2 mesh, row by row with degenerate joins.
QVector<std::uint32_t> meshStripIndices(int cells);
// The wireframe's line strip over every `step`-th row and column.
QVector<std::uint32_t> gridLineStrip(int cells, int step);
// Whole-area quad, then one ramp quad per present edge: x, y, r, g, b, a floats.
QByteArray blendQuads(const QByteArray &record);

// False (with the reason) when any count, offset, size or block number
// points outside the message or its arrays.
bool parse(const QByteArray &message, Message *out, QString *error);

} // namespace scene
