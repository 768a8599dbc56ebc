-- What listing needs as the vault grows. Runs at every open, so every
-- statement is repeatable, and a run on a database that already has it all
-- costs one look per folder.

-- The number of live files of each folder. Counting them at every listing
-- read every file row of the vault. The triggers below keep it in the same
-- transaction as every change to a file row, and they live in the database:
-- a build that knows nothing of this table still keeps it right.
CREATE TABLE IF NOT EXISTS folder_file_counts (
    folder_id INTEGER PRIMARY KEY,
    live_files INTEGER NOT NULL
);

-- The live files of a folder, newest first, straight from the index: no
-- deleted row is visited and nothing is sorted.
CREATE INDEX IF NOT EXISTS idx_files_folder_live ON files(folder_id, created_at) WHERE is_deleted = 0;

CREATE TRIGGER IF NOT EXISTS folders_count_insert
AFTER INSERT ON folders
BEGIN
    INSERT OR IGNORE INTO folder_file_counts (folder_id, live_files) VALUES (NEW.id, 0);
END;

CREATE TRIGGER IF NOT EXISTS folders_count_delete
AFTER DELETE ON folders
BEGIN
    DELETE FROM folder_file_counts WHERE folder_id = OLD.id;
END;

CREATE TRIGGER IF NOT EXISTS files_count_insert
AFTER INSERT ON files
WHEN NEW.is_deleted = 0
BEGIN
    INSERT INTO folder_file_counts (folder_id, live_files) VALUES (NEW.folder_id, 1)
        ON CONFLICT (folder_id) DO UPDATE SET live_files = live_files + 1;
END;

CREATE TRIGGER IF NOT EXISTS files_count_update
AFTER UPDATE OF is_deleted, folder_id ON files
WHEN (OLD.is_deleted = 0) IS NOT (NEW.is_deleted = 0) OR OLD.folder_id IS NOT NEW.folder_id
BEGIN
    UPDATE folder_file_counts SET live_files = live_files - 1
        WHERE OLD.is_deleted = 0 AND folder_id = OLD.folder_id;
    INSERT INTO folder_file_counts (folder_id, live_files) SELECT NEW.folder_id, 1 WHERE NEW.is_deleted = 0
        ON CONFLICT (folder_id) DO UPDATE SET live_files = live_files + 1;
END;

CREATE TRIGGER IF NOT EXISTS files_count_delete
AFTER DELETE ON files
WHEN OLD.is_deleted = 0
BEGIN
    UPDATE folder_file_counts SET live_files = live_files - 1 WHERE folder_id = OLD.folder_id;
END;

-- Counted from the rows for every folder that has no count yet: all of them
-- on the first open after this script was added, none afterwards.
INSERT INTO folder_file_counts (folder_id, live_files)
SELECT f.id, (SELECT COUNT(*) FROM files fi WHERE fi.folder_id = f.id AND fi.is_deleted = 0)
FROM folders f
WHERE NOT EXISTS (SELECT 1 FROM folder_file_counts c WHERE c.folder_id = f.id);
