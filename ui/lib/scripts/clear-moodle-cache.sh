ORVO_DOCKER_COMPOSE_FILE_PATH="/data/docker/thirdparty/moodle41/volumes/moodle/bitnami/moodledata/cache/"
ORVO_DOCKER_APP_CACHE_TMP_PATH="/tmp/cachestore_file"
if [ -d "${ORVO_DOCKER_COMPOSE_FILE_PATH}" ]; then
  printf "deleted moodle cache directory ${ORVO_DOCKER_COMPOSE_FILE_PATH}\n"
  echo ${CONNECTION_PASS} | sudo -S rm -rf ${ORVO_DOCKER_COMPOSE_FILE_PATH}
else
  printf "skip delete moodle cache directory ${ORVO_DOCKER_COMPOSE_FILE_PATH}, directory doesn't exists in filesystem\n"
fi
if [ -d "${ORVO_DOCKER_APP_CACHE_TMP_PATH}" ]; then
	printf "deleted moodle cache directory ${ORVO_DOCKER_APP_CACHE_TMP_PATH}\n"
	echo ${CONNECTION_PASS} | sudo -S rm -rf ${ORVO_DOCKER_APP_CACHE_TMP_PATH}
else
	printf "skip delete moodle cache directory ${ORVO_DOCKER_APP_CACHE_TMP_PATH}, directory doesn't exists in filesystem\n"
fi
