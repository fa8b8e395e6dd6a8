#pragma once

namespace tolvar {

class Database;
class Sql;

// The newest schema version this build knows.
int latestSchemaVersion();

// Applies every migration the database lacks, each in its own transaction. Several servers
// starting at once against one PostgreSQL take turns. Throws DbError; refuses a database whose
// schema is newer than this build.
void applyMigrations(Database &database, Sql &sql);

} // namespace tolvar
