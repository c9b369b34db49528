/*
 * Reads the index of the displayed sheet from an xls workbook by parsing its compound file.
 * CompoundFile checks the header and gathers the sector numbers of the FAT. stream finds the
 * Workbook or Book stream in the directory, and Chain reads any byte range of a stream by
 * following its sector chain, going through the mini FAT and the mini stream for streams below the
 * cutoff. read then walks the records of the workbook globals up to WINDOW1 and answers the tab
 * index stored there. Any structure that does not add up throws Damaged, which read turns into no
 * answer.
 */
#include "engine/calc/XlsActiveSheet.h"

#include <QFile>
#include <QStringList>

#include <algorithm>
#include <cstdint>
#include <map>
#include <memory>
#include <vector>

namespace engine::calc {

namespace {

constexpr uint32_t endOfChain = 0xFFFFFFFE;
// FAT values above this one end or mark a chain rather than name a sector.
constexpr uint32_t lastRegularSector = 0xFFFFFFFA;
constexpr int headerSize = 512;
constexpr int directoryEntrySize = 128;
// The header itself lists the first 109 FAT sectors; any further ones come from the chain that
// starts at header offset 0x44.
constexpr int headerFatEntries = 109;

// BIFF records of the workbook globals.
constexpr uint16_t recordBof = 0x0809;
constexpr uint16_t recordEof = 0x000A;
constexpr uint16_t recordFilePass = 0x002F;
constexpr uint16_t recordWindow1 = 0x003D;
// WINDOW1 holds the index of the displayed sheet after five 16-bit fields.
constexpr int window1TabOffset = 10;
// The globals come first and are short; a file that has not reached WINDOW1
// after this many records is not one we understand.
constexpr int maxGlobalsRecords = 1 << 16;

// Little-endian 16-bit value: the bytes 0x09 0x08 give 0x0809.
uint16_t le16(const QByteArray& bytes, int at)
{
    return uint16_t(uint8_t(bytes[at]) | uint8_t(bytes[at + 1]) << 8);
}

uint32_t le32(const QByteArray& bytes, int at)
{
    return uint32_t(le16(bytes, at)) | uint32_t(le16(bytes, at + 2)) << 16;
}

// Thrown for any structure that cannot be read or does not add up; read catches it.
struct Damaged
{
};

// A compound file read sector by sector as its streams are followed.
class CompoundFile
{
public:
    explicit CompoundFile(QFile& file)
        : m_file(file)
    {
        const QByteArray header = readAt(0, headerSize);
        static const char signature[] = "\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1";
        // Besides the signature, the word at 0x1C must hold the expected value, or the file is not
        // read as a compound file.
        if (header.left(8) != QByteArray(signature, 8) || le16(header, 0x1C) != 0xFFFE)
            throw Damaged{};
        const int shift = le16(header, 0x1E);
        const int miniShift = le16(header, 0x20);
        // A sector shift of 9 or 12 gives 512- or 4096-byte sectors, and mini sectors must be 64
        // bytes.
        if ((shift != 9 && shift != 12) || miniShift != 6)
            throw Damaged{};
        m_sectorSize = 1 << shift;
        m_miniSectorSize = 1 << miniShift;
        // The first sector-sized block is the header. A 5120-byte file with 512-byte sectors gives
        // (5120-512)/512+1 = 10, a bound used below to reject loops and impossible counts.
        m_sectorCount = quint64(std::max<qint64>(0, m_file.size() - m_sectorSize)) / quint64(m_sectorSize) + 1;
        m_firstDirectorySector = le32(header, 0x30);
        m_miniCutoff = le32(header, 0x38);
        m_firstMiniFatSector = le32(header, 0x3C);
        const uint32_t fatSectors = le32(header, 0x2C);
        // A file cannot hold more FAT sectors than it has sectors.
        if (fatSectors > m_sectorCount)
            throw Damaged{};
        for (int i = 0; i < headerFatEntries && m_fatSectors.size() < fatSectors; ++i)
            m_fatSectors.push_back(le32(header, 0x4C + 4 * i));
        // The rest of the FAT's sector numbers, in a chain of their own.
        const int perSector = m_sectorSize / 4;
        uint32_t next = le32(header, 0x44);
        // A value of next above lastRegularSector ends the chain. More hops than the file has
        // sectors means the chain loops.
        for (quint64 hops = 0; m_fatSectors.size() < fatSectors && next <= lastRegularSector; ++hops) {
            if (hops > m_sectorCount)
                throw Damaged{};
            const QByteArray sector = readSector(next);
            // Each sector of this chain holds perSector-1 FAT sector numbers, and its last four
            // bytes name the next sector; with 512-byte sectors that makes 127 numbers.
            for (int i = 0; i < perSector - 1 && m_fatSectors.size() < fatSectors; ++i)
                m_fatSectors.push_back(le32(sector, 4 * i));
            next = le32(sector, m_sectorSize - 4);
        }
    }

    struct Entry
    {
        uint32_t start = 0;
        quint64 size = 0;
    };

    // The stream of that name in any storage; none when there is none.
    std::optional<Entry> stream(const QStringList& names)
    {
        // The whole directory is scanned even after a match, because the root entry, which small
        // streams need, may come later.
        std::optional<Entry> found;
        const Chain directory(*this, m_firstDirectorySector, false);
        for (quint64 at = 0;; at += directoryEntrySize) {
            QByteArray entry;
            if (!directory.read(at, directoryEntrySize, entry))
                break;
            const int nameBytes = le16(entry, 0x40);
            // Type 5 is the root and type 2 a stream. All other entries are passed over, and the
            // loop ends where the directory chain ends.
            const int type = uint8_t(entry[0x42]);
            if (type == 5) { // the root: it holds the small streams
                m_root = Entry{le32(entry, 0x74), le32(entry, 0x78)};
            } else if (type == 2 && nameBytes >= 2 && nameBytes <= 64 && !found) {
                // nameBytes counts UTF-16 bytes including the terminating zero, so nameBytes/2 - 1
                // characters are taken: "Workbook" is stored as 18 bytes and read as 8 characters.
                const QString name
                    = QString::fromUtf16(reinterpret_cast<const char16_t*>(entry.constData()), nameBytes / 2 - 1);
                // Names match regardless of case, and only the first match is kept.
                if (names.contains(name, Qt::CaseInsensitive))
                    found = Entry{le32(entry, 0x74), le32(entry, 0x78)};
            }
        }
        return found;
    }

    // Reads streams by offset, following the sector chain as far as needed.
    class Chain
    {
    public:
        Chain(CompoundFile& file, uint32_t start, bool mini)
            : m_cf(file)
            , m_mini(mini)
        {
            // The chain starts with its first sector and grows only as far as later offsets
            // require.
            m_sectors.push_back(start);
        }

        bool read(quint64 offset, int length, QByteArray& out) const
        {
            out.clear();
            // Small streams are counted in 64-byte mini sectors, all others in full sectors.
            const int size = m_mini ? m_cf.m_miniSectorSize : m_cf.m_sectorSize;
            while (out.size() < length) {
                const quint64 index = offset / quint64(size);
                const int within = int(offset % quint64(size));
                const std::optional<uint32_t> sector = sectorAt(index);
                if (!sector)
                    return false;
                // Each pass reads no further than the end of the current sector. For example, 4
                // bytes at offset 510 with 512-byte sectors take 2 bytes from the first sector of
                // the chain and 2 from the second.
                const int take = std::min(length - int(out.size()), size - within);
                out += m_mini ? m_cf.readMini(*sector, within, take)
                              : m_cf.readAt(sectorOffset(*sector) + within, take);
                offset += quint64(take);
            }
            return true;
        }

    private:
        // Sector n lies after the header block, so with 512-byte sectors sector 0 starts at 512
        // and sector 3 at 2048.
        qint64 sectorOffset(uint32_t sector) const { return (qint64(sector) + 1) * m_cf.m_sectorSize; }

        std::optional<uint32_t> sectorAt(quint64 index) const
        {
            while (m_sectors.size() <= index) {
                // A chain that has already ended cannot reach a later index, and read then answers
                // false.
                if (m_sectors.back() > lastRegularSector)
                    return std::nullopt;
                // A chain longer than the sectors the file could hold must loop. The mini bound is
                // the number of mini sectors that fit, 8 per 512-byte sector.
                if (m_sectors.size() > m_cf.m_sectorCount * (m_mini ? quint64(m_cf.m_sectorSize / 64) : 1))
                    throw Damaged{}; // a loop
                m_sectors.push_back(m_mini ? m_cf.miniFatEntry(m_sectors.back()) : m_cf.fatEntry(m_sectors.back()));
            }
            const uint32_t sector = m_sectors[size_t(index)];
            // An end marker or other special value stored at index answers none.
            return sector <= lastRegularSector ? std::optional<uint32_t>(sector) : std::nullopt;
        }

        CompoundFile& m_cf;
        bool m_mini;
        mutable std::vector<uint32_t> m_sectors;
    };

    // Streams smaller than the cutoff live in the mini stream: with a cutoff of 4096, a 4095-byte
    // stream is mini and a 4096-byte one is not.
    Chain open(const Entry& entry) { return Chain(*this, entry.start, entry.size < m_miniCutoff); }

private:
    QByteArray readAt(qint64 offset, int length)
    {
        if (!m_file.seek(offset))
            throw Damaged{};
        const QByteArray bytes = m_file.read(length);
        // A short read means the file ends before the sector it claims to have.
        if (bytes.size() != length)
            throw Damaged{};
        return bytes;
    }

    QByteArray readSector(uint32_t sector) { return readAt((qint64(sector) + 1) * m_sectorSize, m_sectorSize); }

    uint32_t fatEntry(uint32_t sector)
    {
        const int perSector = m_sectorSize / 4;
        // With 512-byte sectors each FAT sector holds 128 entries, so sector 300 is entry 44 of
        // the third FAT sector, index 2.
        const size_t index = sector / uint32_t(perSector);
        if (index >= m_fatSectors.size())
            throw Damaged{};
        // Each FAT sector is read from the file once and then kept in m_fat.
        auto cached = m_fat.find(index);
        if (cached == m_fat.end())
            cached = m_fat.emplace(index, readSector(m_fatSectors[index])).first;
        return le32(cached->second, 4 * int(sector % uint32_t(perSector)));
    }

    uint32_t miniFatEntry(uint32_t miniSector)
    {
        if (!m_miniFat)
            m_miniFat = std::make_unique<Chain>(*this, m_firstMiniFatSector, false);
        QByteArray entry;
        if (!m_miniFat->read(quint64(miniSector) * 4, 4, entry))
            throw Damaged{};
        return le32(entry, 0);
    }

    QByteArray readMini(uint32_t miniSector, int within, int length)
    {
        // Without a root entry in the directory, there is no mini stream to read from.
        if (!m_root)
            throw Damaged{};
        if (!m_miniStream)
            m_miniStream = std::make_unique<Chain>(*this, m_root->start, false);
        QByteArray bytes;
        if (!m_miniStream->read(quint64(miniSector) * quint64(m_miniSectorSize) + quint64(within), length, bytes))
            throw Damaged{};
        return bytes;
    }

    QFile& m_file;
    int m_sectorSize = 512;
    int m_miniSectorSize = 64;
    quint64 m_sectorCount = 0;
    uint32_t m_firstDirectorySector = endOfChain;
    uint32_t m_miniCutoff = 4096;
    uint32_t m_firstMiniFatSector = endOfChain;
    std::vector<uint32_t> m_fatSectors;
    std::map<size_t, QByteArray> m_fat;
    std::optional<Entry> m_root;
    std::unique_ptr<Chain> m_miniFat;
    std::unique_ptr<Chain> m_miniStream;
};

} // namespace

std::optional<int> XlsActiveSheet::read(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    try {
        CompoundFile compound(file);
        // BIFF8 names its stream Workbook, BIFF5 Book.
        const auto entry = compound.stream({QStringLiteral("Workbook"), QStringLiteral("Book")});
        if (!entry)
            return std::nullopt;
        const CompoundFile::Chain workbook = compound.open(*entry);
        quint64 at = 0;
        QByteArray header;
        // Each record is a 16-bit type and a 16-bit length followed by that many bytes. at moves
        // on by 4+size to the next record, as long as a whole record header still fits in the
        // stream.
        for (int records = 0; records < maxGlobalsRecords && at + 4 <= entry->size; ++records) {
            if (!workbook.read(at, 4, header))
                return std::nullopt;
            const uint16_t type = le16(header, 0);
            const uint16_t size = le16(header, 2);
            // A workbook stream that does not begin with a BOF record is not read.
            if (records == 0 && type != recordBof)
                return std::nullopt;
            // Reaching EOF first means the globals hold no WINDOW1.
            if (type == recordEof || type == recordFilePass) // encrypted from here on
                return std::nullopt;
            if (type == recordWindow1) {
                QByteArray data;
                if (size < window1TabOffset + 2 || !workbook.read(at + 4, size, data))
                    return std::nullopt;
                // The 16-bit value at offset 10 of the record data is answered as it stands, with
                // no check against the number of sheets.
                return int(le16(data, window1TabOffset));
            }
            at += 4 + size;
        }
    } catch (const Damaged&) {
    }
    // A Damaged thrown anywhere in the container or its chains also ends here, with no answer.
    return std::nullopt;
}

} // namespace engine::calc
