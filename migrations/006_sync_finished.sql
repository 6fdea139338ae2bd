-- Whether a sync ended with every row stored that outside failures could
-- keep out; a start resumes the file of a sync that did not. Syncs from
-- before are taken as finished.
ALTER TABLE cad.sync ADD COLUMN IF NOT EXISTS finished boolean NOT NULL DEFAULT true;
ALTER TABLE cad.sync ALTER COLUMN finished SET DEFAULT false;

---- create above / drop below ----

ALTER TABLE cad.sync DROP COLUMN IF EXISTS finished;
