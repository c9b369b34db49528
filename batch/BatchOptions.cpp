/*
 * Turns the batch program's arguments into BatchOptions, or into a help, version or usage-error
 * outcome, and supplies the help and version texts. parse declares every option on a
 * QCommandLineParser, lets it split the arguments, then checks the values one by one. Any failed
 * check throws a local UsageError that the single catch turns into result.error. action becomes
 * Run only after every check passes; on a usage error the options are left partly filled.
 */
#include "batch/BatchOptions.h"

#include "base/Failure.h"
#include "engine/FontValues.h"

#include <QCommandLineParser>

#include <algorithm>

#ifndef FONTVANE_VERSION
// Must be a string literal, because versionText joins it to another literal at compile time.
#define FONTVANE_VERSION "unknown"
#endif

namespace {

// Thrown only inside parse's try block, by the helpers and the checks, and caught there; it never
// leaves parse.
struct UsageError
{
    QString message;
};

int positiveNumber(const QString& text, const QString& option, int maximum)
{
    bool ok = false;
    // toInt accepts no fraction and no value beyond int, and the bounds then reject what is left
    // below 1 or above maximum: "0", "-2", "1.5" and "abc" all fail.
    const int value = text.toInt(&ok);
    if (!ok || value < 1 || value > maximum)
        throw UsageError{
            // option is the bare name; the message adds the two dashes.
            QStringLiteral("--%1 takes a whole number from 1 to %2, not \"%3\"").arg(option).arg(maximum).arg(text)};
    return value;
}

// "#RRGGBB" to the colour value with red in the low byte.
quint32 colorValue(const QString& text)
{
    // The '#' is optional: "ff8000" and "#ff8000" are both accepted.
    const QString digits = text.startsWith(QLatin1Char('#')) ? text.mid(1) : text;
    // An explicit ASCII test; QChar::isDigit would also accept digits of other scripts.
    const auto isHex = [](QChar c) {
        const char16_t u = c.unicode();
        return (u >= u'0' && u <= u'9') || (u >= u'a' && u <= u'f') || (u >= u'A' && u <= u'F');
    };
    // Exactly six digits, so the short form "#fff" and "0x12ab" are both refused.
    const bool hex = digits.size() == 6 && std::all_of(digits.cbegin(), digits.cend(), isHex);
    if (!hex)
        throw UsageError{QStringLiteral("--color takes a colour as #RRGGBB, not \"%1\"").arg(text)};
    // toUInt cannot fail on six checked hex digits, and the result is at most 0xFFFFFF, so it fits
    // in qint32. As written, red is the high byte (#FF8000 reads as 0xFF8000); fromRgb turns that
    // into the stored colour value.
    return engine::FontValues::fromRgb(qint32(digits.toUInt(nullptr, 16)));
}

// The window's modes for the attributes given: all three are its mode All;
// fewer are applied one mode after the other, in the order name, size, colour.
std::vector<ChangeMode> modesOf(bool font, bool size, bool color)
{
    // Thrown before any option value is read, so a missing attribute is reported first.
    if (!font && !size && !color)
        throw UsageError{QStringLiteral("nothing to change: give --font, --size or --color")};
    // All three give one change with mode All, not three changes.
    if (font && size && color)
        return {ChangeMode::All};
    // The order is fixed whatever the order on the command line: --color and --size give SizeOnly,
    // then ColorOnly.
    std::vector<ChangeMode> modes;
    if (font)
        modes.push_back(ChangeMode::NameOnly);
    if (size)
        modes.push_back(ChangeMode::SizeOnly);
    if (color)
        modes.push_back(ChangeMode::ColorOnly);
    return modes;
}

// The first argument that is not an option of ours, for the one message about
// it; QCommandLineParser would take "-x.xlsx" for six short options.
QString unknownOption(const QStringList& arguments, const QCommandLineParser& parser,
                      const QList<QCommandLineOption>& options)
{
    // withValue holds the names of options that take a value, so a run of short options is checked
    // only up to such a letter: in "-j4" the 4 is the value.
    QStringList withValue;
    QStringList names;
    for (const QCommandLineOption& option : options) {
        names += option.names();
        if (!option.valueName().isEmpty())
            withValue += option.names();
    }
    // Scans the arguments as typed, so the message shows the whole argument and not the single
    // letter the parser reports.
    for (const QString& argument : arguments) {
        // Everything after "--" is positional, so nothing past it is reported.
        if (argument == QLatin1String("--"))
            break;
        if (argument.startsWith(QLatin1String("--"))) {
            // "--name=value" is compared by the part before '=': "--size=12" is known, "--sizes"
            // is not.
            if (!names.contains(argument.mid(2).section(QLatin1Char('='), 0, 0)))
                return argument;
        } else if (argument.startsWith(QLatin1Char('-')) && argument.size() > 1) {
            // Short options may be run together ("-rj2"); a value ends the run.
            for (qsizetype i = 1; i < argument.size(); ++i) {
                // A lone "-" is too short to reach this loop. "-x.xlsx" stops at x, which is no
                // option; "-rj2" passes r, then stops checking at j, which takes a value.
                const QString name = argument.mid(i, 1);
                if (!names.contains(name))
                    return argument;
                if (withValue.contains(name))
                    break;
            }
        }
    }
    // When the scan finds nothing, the parser's first unknown name; empty if it has none.
    return parser.unknownOptionNames().value(0);
}

} // namespace

QStringList BatchOptions::workbookPatterns()
{
    // Matched against bare file names regardless of case, so "Book.XLSX" is taken. BatchPlan also
    // quotes this list in its empty-folder warning.
    return {QStringLiteral("*.xlsx"), QStringLiteral("*.xlsm"), QStringLiteral("*.xltx"), QStringLiteral("*.xltm"),
            QStringLiteral("*.xlsb"), QStringLiteral("*.xls"),  QStringLiteral("*.xlt"),  QStringLiteral("*.ods"),
            QStringLiteral("*.ots"),  QStringLiteral("*.fods")};
}

BatchCommandLine BatchCommandLine::parse(const QStringList& arguments, int defaultJobs)
{
    QCommandLineParser parser;
    // Options after a file name still count as options, so "a.xlsx --in-place" works; that is why
    // a file named "-x" must be given as ./-x or after --.
    parser.setOptionsAfterPositionalArgumentsMode(QCommandLineParser::ParseAsOptions);
    // Options with no value name are flags: isSet tells whether they were given.
    const QCommandLineOption help(QStringList{QStringLiteral("h"), QStringLiteral("help")});
    const QCommandLineOption version(QStringLiteral("version"));
    const QCommandLineOption font(QStringLiteral("font"), {}, QStringLiteral("NAME"));
    const QCommandLineOption size(QStringLiteral("size"), {}, QStringLiteral("N"));
    // Both spellings are names of one option, so isSet(color) and value(color) see either one.
    const QCommandLineOption color(QStringList{QStringLiteral("color"), QStringLiteral("colour")}, {},
                                   QStringLiteral("#RRGGBB"));
    const QCommandLineOption scope(QStringLiteral("scope"), {}, QStringLiteral("SCOPE"));
    const QCommandLineOption engine(QStringLiteral("engine"), {}, QStringLiteral("ENGINE"));
    const QCommandLineOption outputDir(QStringLiteral("output-dir"), {}, QStringLiteral("DIR"));
    const QCommandLineOption inPlace(QStringLiteral("in-place"));
    const QCommandLineOption backupSuffix(QStringLiteral("backup-suffix"), {}, QStringLiteral("SUFFIX"));
    const QCommandLineOption overwrite(QStringLiteral("overwrite"));
    const QCommandLineOption parents(QStringLiteral("parents"));
    const QCommandLineOption verbose(QStringLiteral("verbose"));
    // j and r are the only one-letter names; unknownOption checks letters against the names
    // gathered from all.
    const QCommandLineOption jobs(QStringList{QStringLiteral("j"), QStringLiteral("jobs")}, {}, QStringLiteral("N"));
    const QCommandLineOption recursive(QStringList{QStringLiteral("r"), QStringLiteral("recursive")});
    const QCommandLineOption pattern(QStringLiteral("pattern"), {}, QStringLiteral("GLOB"));
    const QCommandLineOption report(QStringLiteral("report"), {}, QStringLiteral("FILE"));
    const QCommandLineOption timeout(QStringLiteral("timeout"), {}, QStringLiteral("SECONDS"));
    const QCommandLineOption recycle(QStringLiteral("recycle-after"), {}, QStringLiteral("N"));
    const QCommandLineOption memory(QStringLiteral("memory-limit"), {}, QStringLiteral("MB"));
    // all both registers the options and feeds unknownOption. An option missing from it is unknown
    // to the parser.
    const QList<QCommandLineOption> all{help,    version,      font,      size,    color,   scope, outputDir,
                                        inPlace, backupSuffix, overwrite, parents, verbose, jobs,  recursive,
                                        pattern, report,       timeout,   recycle, memory,  engine};
    parser.addOptions(all);

    BatchCommandLine result;
    // The parser expects a program name first, and parse's arguments come without one.
    if (!parser.parse(QStringList{QStringLiteral("fontvane-batch")} + arguments)) {
        // For an unknown option our own message is used; other parse errors, such as a value
        // option at the end with no value, use the parser's text.
        if (!parser.unknownOptionNames().isEmpty()) {
            const QString unknown = unknownOption(arguments, parser, all);
            result.error = QStringLiteral("unknown option \"%1\"").arg(unknown);
            // An argument that is not "--..." is most likely a file name starting with '-', so the
            // message shows it as ./-name.
            if (!unknown.startsWith(QLatin1String("--")))
                result.error += QStringLiteral(" (a file whose name starts with \"-\" is given as ./%1)").arg(unknown);
        } else {
            result.error = parser.errorText();
        }
        return result;
    }
    // Help and version return before any other check, so "--help" with otherwise incomplete
    // options still shows the help. Unknown options still fail first.
    if (parser.isSet(help)) {
        result.action = Action::Help;
        return result;
    }
    if (parser.isSet(version)) {
        result.action = Action::Version;
        return result;
    }

    BatchOptions& o = result.options;
    // A defaultJobs of 0 or less becomes 1; --jobs overrides it later.
    o.jobs = std::max(1, defaultJobs);
    try {
        const std::vector<ChangeMode> modes = modesOf(parser.isSet(font), parser.isSet(size), parser.isSet(color));
        FontChange values;
        if (parser.isSet(font)) {
            // Trimmed, so a name of blanks only counts as empty and is refused.
            values.fontName = parser.value(font).trimmed();
            if (values.fontName.isEmpty())
                throw UsageError{QStringLiteral("--font takes the name of a font")};
        }
        if (parser.isSet(size)) {
            values.fontSize = parser.value(size).trimmed();
            try {
                // Called only to validate; its result is dropped and the trimmed text is stored.
                // The C locale is used, so only '.' is a decimal point here, and the Failure's own
                // message is replaced by one that states the range.
                engine::FontValues::size(values.fontSize, QLocale::c());
            } catch (const Failure&) {
                throw UsageError{
                    QStringLiteral("--size takes a number from 1 to 409, not \"%1\"").arg(parser.value(size))};
            }
        }
        // colorValue throws UsageError itself.
        if (parser.isSet(color))
            values.color = colorValue(parser.value(color).trimmed());

        // Every change carries all the values given; its mode selects which apply. --font A --size
        // 12 gives two changes that both hold A and 12, the first NameOnly and the second
        // SizeOnly.
        for (ChangeMode mode : modes) {
            FontChange change = values;
            change.mode = mode;
            o.changes.push_back(change);
        }

        // Without --scope the BatchOptions default, EntireWorkbook, stays. The words are compared
        // exactly, case included.
        if (parser.isSet(scope)) {
            const QString value = parser.value(scope);
            if (value == QLatin1String("workbook"))
                o.scope = ChangeScope::EntireWorkbook;
            else if (value == QLatin1String("active"))
                o.scope = ChangeScope::ActiveSheetOnly;
            else
                throw UsageError{QStringLiteral("--scope is workbook or active, not \"%1\"").arg(value)};
        }

        // Without --engine, Auto stays.
        if (parser.isSet(engine)) {
            const QString value = parser.value(engine);
            if (value == QLatin1String("auto"))
                o.engine = BatchOptions::Engine::Auto;
            else if (value == QLatin1String("native"))
                o.engine = BatchOptions::Engine::Native;
            else if (value == QLatin1String("office"))
                o.engine = BatchOptions::Engine::Office;
            else
                throw UsageError{QStringLiteral("--engine is auto, native or office, not \"%1\"").arg(value)};
        }

        // Equal means both or neither; exactly one of the two must be given.
        if (parser.isSet(outputDir) == parser.isSet(inPlace))
            throw UsageError{QStringLiteral("give either --output-dir DIR or --in-place")};
        if (parser.isSet(outputDir)) {
            o.outputDir = parser.value(outputDir);
            // "--output-dir=" gives an empty value.
            if (o.outputDir.isEmpty())
                throw UsageError{QStringLiteral("--output-dir takes a folder")};
        }
        o.inPlace = parser.isSet(inPlace);
        o.overwrite = parser.isSet(overwrite);
        o.parents = parser.isSet(parents);
        // When both are given, the message names --overwrite.
        if (o.inPlace && (o.overwrite || o.parents))
            throw UsageError{QStringLiteral("--%1 goes with --output-dir")
                                 .arg(QLatin1String(o.overwrite ? "overwrite" : "parents"))};
        if (parser.isSet(backupSuffix)) {
            if (!o.inPlace)
                throw UsageError{QStringLiteral("--backup-suffix goes with --in-place")};
            o.backupSuffix = parser.value(backupSuffix);
            // A suffix without '/' keeps the backup in the original's folder, as its name plus the
            // suffix.
            if (o.backupSuffix.isEmpty() || o.backupSuffix.contains(QLatin1Char('/')))
                throw UsageError{QStringLiteral("--backup-suffix takes a suffix such as .orig, without \"/\"")};
        }

        // The upper bounds: 256 jobs, 86400 seconds (one day) of timeout, a million workbooks per
        // instance, and 1048576 MB of memory.
        if (parser.isSet(jobs))
            o.jobs = positiveNumber(parser.value(jobs), QStringLiteral("jobs"), 256);
        if (parser.isSet(timeout))
            o.timeoutSeconds = positiveNumber(parser.value(timeout), QStringLiteral("timeout"), 86400);
        if (parser.isSet(recycle))
            o.recycleAfter = positiveNumber(parser.value(recycle), QStringLiteral("recycle-after"), 1000000);
        if (parser.isSet(memory))
            o.memoryLimitMb = positiveNumber(parser.value(memory), QStringLiteral("memory-limit"), 1048576);
        o.recursive = parser.isSet(recursive);
        o.verbose = parser.isSet(verbose);
        if (parser.isSet(pattern)) {
            o.pattern = parser.value(pattern);
            // The pattern is matched against bare file names, which never contain '/'.
            if (o.pattern.isEmpty() || o.pattern.contains(QLatin1Char('/')))
                throw UsageError{QStringLiteral("--pattern takes a file-name pattern such as \"*.xlsx\", "
                                                "without \"/\"")};
        }
        if (parser.isSet(report)) {
            o.reportPath = parser.value(report);
            if (o.reportPath.isEmpty())
                throw UsageError{QStringLiteral("--report takes a file name")};
        }
        // Includes everything after "--", and paths given as ./-name.
        o.inputs = parser.positionalArguments();
        if (o.inputs.isEmpty())
            throw UsageError{QStringLiteral("no workbooks given: name files or folders")};
        for (const QString& input : std::as_const(o.inputs)) {
            // An empty argument, such as a quoted '' from a shell, is refused here.
            if (input.isEmpty())
                throw UsageError{QStringLiteral("an empty file name was given")};
        }
    } catch (const UsageError& error) {
        result.error = error.message;
        return result;
    }
    // Reached only when no check threw.
    result.action = Action::Run;
    return result;
}

QString BatchCommandLine::versionText()
{
    // Joined with the version at compile time; the newline ends the line when printed.
    return QStringLiteral("fontvane-batch " FONTVANE_VERSION "\n");
}

QString BatchCommandLine::helpText()
{
    // Written by hand and not built from the options above, so each option, default, limit and
    // exit status it names has to match the code.
    return QStringLiteral(
        "Usage: fontvane-batch [OPTION]... (--output-dir DIR | --in-place) FILE|DIR...\n"
        "Change the font of every cell with displayed text in many workbooks, and store them.\n"
        "\n"
        "What to change (at least one):\n"
        "      --font NAME            font name (a name this system does not know is warned\n"
        "                             about and written as given)\n"
        "      --size N               font size, 1 to 409\n"
        "      --color #RRGGBB        font colour\n"
        "      --scope workbook|active  every worksheet (default) or only the active one\n"
        "\n"
        "Where the changed workbooks go (one of them):\n"
        "      --output-dir DIR       a changed copy at the same relative path below DIR;\n"
        "                             the originals are never opened for writing\n"
        "      --overwrite            with --output-dir, replace files that are already there\n"
        "                             (never followed: a symbolic link there fails its file)\n"
        "      --parents              with --output-dir, a FILE goes to its path as given\n"
        "                             below DIR instead of to its bare name\n"
        "      --in-place             replace each original (written beside it, then renamed);\n"
        "                             owner, group and mode are kept, hard links are not\n"
        "      --backup-suffix SUFFIX\n"
        "                             with --in-place, keep each original under its name +\n"
        "                             SUFFIX; a file whose backup name exists fails and\n"
        "                             stays as it is\n"
        "\n"
        "Which files:\n"
        "  A FILE is taken as given. A DIR gives its files matching --pattern, each file\n"
        "  once however many links lead to it.\n"
        "\n"
        "  -r, --recursive            also the files in the folders below each DIR\n"
        "      --pattern GLOB         file names to take from a DIR (default: *.xlsx *.xlsm\n"
        "                             *.xltx *.xltm *.xlsb *.xls *.xlt *.ods *.ots *.fods)\n"
        "\n"
        "  A file whose name starts with \"-\" is given as ./-name, or after --.\n"
        "\n"
        "How:\n"
        "      --engine auto|native|office  what edits .xlsx, .xlsm, .xltx, .xltm and .xlsb\n"
        "                             files: native edits the file itself and keeps every\n"
        "                             byte it need not change; office stores it through the\n"
        "                             office; auto (default) is native, asking the office\n"
        "                             about cells the file alone cannot decide (native+office).\n"
        "                             The office cannot write .xlsb. Other formats use the office.\n"
        "  -j, --jobs N               workbooks done at once (default: the number of cores)\n"
        "      --timeout SECONDS      time bound for one file; past it the office is ended\n"
        "                             and the file fails (default: 300)\n"
        "      --recycle-after N      replace an office instance after N workbooks (default: 200)\n"
        "      --memory-limit MB      replace an office instance whose memory passes MB (default: 1024)\n"
        "      --report FILE          write one JSON object per file to FILE (never an input\n"
        "                             or an existing workbook)\n"
        "      --verbose              also show the office's own messages\n"
        "  -h, --help                 show this help and exit\n"
        "      --version              show the version and exit\n"
        "\n"
        "A workbook stored through the office is written by its export, which can differ\n"
        "from the program that made the file. A text file (CSV) holds no fonts: it\n"
        "fails and is left alone. In messages and the report, bytes of a file name that\n"
        "are not UTF-8 text are written \\xHH (and a backslash \\\\): printf '%b' gives the\n"
        "name back.\n"
        "Exit status: 0 when every workbook was done, 1 when some failed, 2 for a usage error,\n"
        "3 when no workbook was found.\n");
}
