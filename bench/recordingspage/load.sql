-- 1,000,000 dispatches for the recordings page benchmark, the data set of
-- bench/dbview: 200 officers, 20 categories, one dispatch every 30 s back
-- from 2026-01-01, one categorised event each, every tenth without a case
-- number. Runs as the server's administrator on the component's database,
-- after the service has created and migrated it.
TRUNCATE cad.failedcategorizedevents, cad.categorizedevents, cad.eventdispatches, cad.dispatches, cad.events,
         cad.sync RESTART IDENTITY;
INSERT INTO cad.sync (file_updated_time) VALUES ('2026-01-01T00:00:00Z');
INSERT INTO cad.dispatches (id, dispatch_number, dispatch_time, clearance_time, officer, case_number, category,
                            meta_data)
SELECT g, 'D' || g, t, t + interval '45 minutes', 'Officer ' || (g % 200),
       CASE WHEN g % 10 = 0 THEN NULL ELSE 'C-' || (g::bigint * 7919 % 1000003) END,
       'Category ' || (g % 20),
       '{"dispatchId":"D' || g || '","officer":"Officer ' || (g % 200) || '","address":"' || (g % 997) ||
       ' Main Street","note":"call ' || md5(g::text) || '"}'
FROM (SELECT g, timestamptz '2026-01-01T00:00:00Z' - g * interval '30 seconds' AS t
      FROM generate_series(1, 1000000) g) s;
SELECT setval('cad.dispatches_id_seq', 1000000);
INSERT INTO cad.events (event_id, start_time, end_time, camera_id)
SELECT id, dispatch_time + interval '5 minutes', dispatch_time + interval '20 minutes', 'cam-' || (id % 200)
FROM cad.dispatches;
INSERT INTO cad.eventdispatches (dispatch_id, event_id) SELECT id, id FROM cad.dispatches;
INSERT INTO cad.categorizedevents (event_id, category, sync_id) SELECT id, category, 1 FROM cad.dispatches;
VACUUM ANALYZE;
