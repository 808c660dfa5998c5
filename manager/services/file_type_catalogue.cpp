/*
 * Fills the file-type and extension tables of a database from two constant arrays, and tells
 * whether either table already holds a row. The writer runs in two passes: the types go in first
 * and the id each one receives is kept, then every extension row is written with the id of its
 * type. Names and descriptions are stored as string ids, so each text pair is added before the row
 * that refers to it. All writes share the caller's session and cipher, and the writer doesn't
 * consult the presence check itself.
 */
#include "manager/services/file_type_catalogue.h"

#include <cstdint>
#include <iterator>

#include "database/file_types.h"
#include "database/localized_strings.h"
#include "database/sql_values.h"
#include "support/sql_helpers.h"

namespace {

// The values are array positions, not database ids: they index both kFileTypes and the ids
// collected while writing. Their order must match the rows of kFileTypes; kArchives is 2, so the
// archives row has to be the third. kFileTypeCount must stay last because it sizes both arrays. An
// enumerator added without a row still compiles and leaves an empty entry at the end.
enum FileType { kVideo, kMusic, kArchives, kTorrents, kApplications, kFileTypeCount };

struct BuiltinFileType {
  TextPair name;
  int32_t contentType;  // opaque to the module: stored and handed out as it is
};

// In the order of insertion, indexed by FileType.
constexpr BuiltinFileType kFileTypes[kFileTypeCount] = {
    {{u"Видео", u"Video"}, 4},
    {{u"Музыка", u"Music"}, 3},
    {{u"Архивы", u"Archives"}, 7},
    {{u"Торренты", u"Torrents"}, 8},
    {{u"Программы", u"Applications"}, 6},
};

// The extension is written without a dot. Rows of one type needn't be adjacent, since each names
// its type: DLL and EXE are both kApplications although archives stand between them.
struct BuiltinExtension {
  const char16_t* extension;
  FileType type;
  TextPair description;
};

// Shared by MPG, MPEG and VOB; the text is still added once for each of these rows.
constexpr const char16_t* kMpeg2Russian = u"Формат сжатия видео-файлов MPEG-2.";
constexpr const char16_t* kMpeg2English = u"Compression format of video files MPEG-2.";

constexpr BuiltinExtension kExtensions[] = {
    {u"AVI", kVideo,
     {u"Наиболее популярный формат видео файлов (различного рода\nвидеоматериалы: фильмы, видеозаписи и т.д.).",
      u"Popular video format files"}},
    {u"WMV", kVideo,
     {u"Формат видео или аудио-файлов сжатых с помощью компрессии\nWindows Media.",
      u"Windows Media video format files"}},
    {u"MOV", kVideo,
     {u"Формат файла QuickTime для создания, редактирования,\nпубликации и просмотра мультимедийных файлов.",
      u"QuickTime video format files"}},
    {u"FLV", kVideo,
     {u"Формат флэш-совместимых видео-файлов, используемый для\nпередачи видео через Интернет.",
      u"Adobe Flash video format files"}},
    {u"MPG", kVideo, {kMpeg2Russian, kMpeg2English}},
    {u"MPEG", kVideo, {kMpeg2Russian, kMpeg2English}},
    {u"MP4", kVideo, {u"Формат сжатия видео-файлов MPEG-4.", u"Compression format of video files MPEG-4."}},
    {u"VOB", kVideo, {kMpeg2Russian, kMpeg2English}},
    {u"MKV", kVideo,
     {u"Формат сжатия видео-файлов Matroska (Матрёшка).", u"Compression format of video files Matroska."}},
    {u"MP3", kMusic,
     {u"Самый популярный формат аудиофайлов (музыкальных,\nзвуковых) широко распространенный в Интернете.",
      u"Popular format for audio files."}},
    {u"WMA", kMusic,
     {u"Лицензируемый формат файла для хранения и трансляции\nаудио- и музыкальной информации.",
      u"Licensed file format."}},
    {u"OGG", kMusic,
     {u"Стандарт на формат аудио, музыкальных файлов, не имеющий\nпатентных или лицензионных ограничений.",
      u"Standard for the format of audio and music files"}},
    {u"DLL", kApplications,
     {u"Файлы динамических библиотек, используемые приложениями.",
      u"Files are dynamic libraries used by applications."}},
    {u"MSI", kApplications,
     {u"Инсталлятор Microsoft Windows содержит сценарий для\nустановки программы и установочные файлы.",
      u"Installer Microsoft Windows."}},
    {u"OCX", kApplications,
     {u"Повторно используемые элементы пользовательского интерфейса.", u"Reusable UI elements."}},
    {u"RAR", kArchives, {u"Файл или группа файлов, сжатых с использованием компрессии RAR.", u"RAR compression."}},
    {u"ZIP", kArchives,
     {u"Файл упакованный по алгоритму ZIP - наиболее популярной\nтехнологии сжатия (компрессии) файлов.",
      u"Files are packaged in ZIP algorithm."}},
    {u"GZIP", kArchives, {u"Файл упакованный по алгоритму DEFLATE.", u"Files are packaged in DEFLATE algorithm."}},
    {u"7Z", kArchives,
     {u"Файлы архивов - архив, созданный с помощью утилиты сжатия\n7-Zip.", u"Archive files - 7z."}},
    {u"TAR", kArchives,
     {u"Формат битового потока или файла архива, используемого\nв ОС Unix.", u"Archive files - TAR."}},
    {u"LZH", kArchives,
     {u"Свободный архиватор и соответствующий формат архивирования\nтекстовых файлов.", u"Archive files - LZH."}},
    {u"ARJ", kArchives, {u"Собственный формат MS-DOS архиватора ARJ.", u"Archive files - ARJ."}},
    {u"ARC", kArchives, {u"Стандартный формат сжатия (PC).", u"Archive files - ARC."}},
    {u"JAR", kArchives,
     {u"Сжатый пакетный файл классов и данных для Java-приложений.", u"Archive files - JAR."}},
    {u"TORRENT", kTorrents,
     {u"Файлы содержат инструкции для P2P-клиентов BitTorrent,\nо том, где найти пути для загрузки определенных "
      u"файлов.",
      u"Torrent files."}},
    {u"EXE", kApplications,
     {u"Расширение исполняемых файлов (исполняемая программа DOS\nили Windows или самораспаковывающийся архив).",
      u"Exe files."}},
    {u"COM", kApplications,
     {u"Программы - небольшие приложения, или системные\nутилиты/драйвера.", u"COM files."}},
};

}  // namespace

// No transaction is begun here, so what happens to rows written before a throw is up to the
// caller.
void WriteFileTypeCatalogue(CSessionWrapper& session, CFieldCipher& cipher) {
  // Maps a FileType to the Field1 value its row received, which the second pass needs.
  int32_t typeIds[kFileTypeCount] = {};
  {
    OLEDBCryptoRecordTable<CFileTypesAccessor> types(&session, &cipher);
    types.OpenDefault();
    for (size_t i = 0; i < std::size(kFileTypes); ++i) {
      const int32_t name = AddTextPairs({kFileTypes[i].name}, session, cipher)[0];
      // OLE DB leaves out a column whose status is IGNORE. Resetting all columns on each pass
      // means only those set below take part in the insert; Field1 isn't among them, so its value
      // has to be read back afterwards.
      types.SetStatus(QEB::OLEDB::DBSTATUS_S_IGNORE);
      SetIntColumn(types.Field2, name);
      SetEncryptedIntField3(types, kFileTypes[i].contentType);
      InsertFileType(types);
      // The highest Field1 is taken as the id of the row just inserted. This must run before the
      // next insert, and it relies on ids that grow and on no other row being added in between.
      QEB::OLEDB::OLEDBRecordSet<CLastIdentityAccessor> last(&session, false);
      last.OpenQuery(u"SELECT MAX(Field1) FROM USysTable19");
      typeIds[i] = last.MoveFirst() ? last.id.value : 0;
      last.Close();
    }
  }
  OLEDBCryptoRecordTable<CExtensionAccessor> extensions(&session, &cipher);
  extensions.OpenDefault();
  for (const BuiltinExtension& e : kExtensions) {
    const int32_t description = AddTextPairs({e.description}, session, cipher)[0];
    extensions.SetStatus(QEB::OLEDB::DBSTATUS_S_IGNORE);
    // For TORRENT, type is kTorrents, or 3, so the row gets the id read back when i was 3.
    SetIntColumn(extensions.Field2, typeIds[e.type]);
    SetExtensionText(extensions, e.extension);
    SetIntColumn(extensions.Field4, description);
    InsertExtension(extensions);
  }
}

// One row in either table is enough, so a partly filled catalogue also counts as present. The
// extension table is queried only if the first query doesn't return S_OK.
bool HasFileTypeCatalogue(CSessionWrapper& session) {
  return CDynamicRecordSet(&session, u"SELECT Field1 FROM USysTable19").MoveFirst() == S_OK ||
         CDynamicRecordSet(&session, u"SELECT Field1 FROM USysTable20").MoveFirst() == S_OK;
}
