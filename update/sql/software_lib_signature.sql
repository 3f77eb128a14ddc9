-- Adds the release columns to a mill's existing software library (run once as an administrator of
-- "software_lib"; running it again changes nothing). Rows uploaded before have no signature, so a
-- workstation will not upgrade to them until they are uploaded again with the release key.

ALTER TABLE files
    ADD COLUMN IF NOT EXISTS fsize BIGINT NULL,
    ADD COLUMN IF NOT EXISTS fsha256 CHAR(64) CHARACTER SET ascii COLLATE ascii_bin NULL,
    ADD COLUMN IF NOT EXISTS fsig VARBINARY(64) NULL;
