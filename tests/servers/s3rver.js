// Runs s3rver's own command line with two repairs. The first: its DeleteObjects deletes the keys of
// a batch at the same time, and each deletion then removes the folders it emptied; two deletions in
// one folder race, and the loser's "no such folder" turns the whole batch into a 500. The object is
// gone by then, so that race is no failure.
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

// A second repair: s3rver writes a PUT's body in place as it comes, so a PUT cut off midway left a
// shorter object, or half of one over the old. S3 keeps nothing of a PUT that did not end: here the
// body goes to a file of its own and takes the object's name only once it is whole.
const crypto = require('crypto');
const fs = require('fs-extra');
const path = require('path');
const { Transform } = require('stream');

FilesystemStore.prototype.putObject = async function putObjectWhole(object) {
  const objectPath = this.getResourcePath(object.bucket, object.key, 'object');
  const partialDir = path.join(this.getResourcePath(object.bucket, undefined, 'uploads'), '.whole-puts');
  await fs.mkdirp(path.dirname(objectPath));
  await fs.mkdirp(partialDir);
  const partial = path.join(partialDir, crypto.randomBytes(8).toString('hex'));
  try {
    const [size, md5] = await new Promise((resolve, reject) => {
      const writeStream = fs.createWriteStream(partial);
      const md5Context = crypto.createHash('md5');
      writeStream.on('error', reject);
      if (Buffer.isBuffer(object.content)) {
        md5Context.update(object.content);
        writeStream.on('finish', () => resolve([object.content.length, md5Context.digest('hex')]));
        writeStream.end(object.content);
        return;
      }
      let totalLength = 0;
      let ended = false;
      object.content.on('end', () => {
        ended = true;
      });
      object.content.on('close', () => {
        if (!ended) {
          writeStream.destroy();
          reject(new Error('the request ended before its body'));
        }
      });
      writeStream.on('finish', () => resolve([totalLength, md5Context.digest('hex')]));
      object.content
        .pipe(
          new Transform({
            transform(chunk, encoding, callback) {
              md5Context.update(chunk, encoding);
              totalLength += chunk.length;
              callback(null, chunk);
            },
          }),
        )
        .on('error', reject)
        .pipe(writeStream);
    });
    await fs.rename(partial, objectPath);
    await this.putMetadata(object.bucket, object.key, object.metadata, md5);
    return { size, md5 };
  } catch (err) {
    await fs.remove(partial).catch(() => {});
    throw err;
  }
};

require('s3rver/bin/s3rver.js');
