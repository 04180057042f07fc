// Runs s3rver's own command line with one repair: its DeleteObjects deletes the keys of a batch at
// the same time, and each deletion then removes the folders it emptied; two deletions in one folder
// race, and the loser's "no such folder" turns the whole batch into a 500. The object is gone by
// then, so that race is no failure.
'use strict';

const FilesystemStore = require('s3rver/lib/stores/filesystem');

const deleteObject = FilesystemStore.prototype.deleteObject;
FilesystemStore.prototype.deleteObject = async function deleteObjectTolerantly(bucket, key) {
  try {
    await deleteObject.call(this, bucket, key);
  } catch (err) {
    if (err.code !== 'ENOENT') throw err;
  }
};

require('s3rver/bin/s3rver.js');
